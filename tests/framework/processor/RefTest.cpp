// mp::Ref: each holder owns exactly one reference, and every path (reset,
// move, put, scope end) gives it back exactly once.
#include <gtest/gtest.h>

#include "framework/processor/Ref.h"

namespace {

constexpr mp::InterfaceId IID_OTHER = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};

// Counts references without deleting itself, so the test can read the count.
class Counted : public mp::IMpUnknown {
public:
    int32_t QueryInterface(const mp::InterfaceId* iid, void** out) override {
        *out = nullptr;
        if (!(*iid == mp::IID_MP_UNKNOWN)) return mp::MP_NOSUPPORT;
        *out = this;
        return AddRef(), mp::MP_OK;
    }
    int32_t AddRef() override { return ++refs; }
    int32_t Release() override { return --refs; }
    int32_t refs = 1;
};

TEST(Ref, HoldsOneReferenceThroughEveryTransfer) {
    Counted a, b;
    {
        mp::Ref<Counted> held(&a);  // adopts the creation reference
        EXPECT_EQ(a.refs, 1);
        mp::Ref<Counted> shared = mp::Ref<Counted>::retain(&a);
        EXPECT_EQ(a.refs, 2);
        mp::Ref<Counted> moved(std::move(shared));
        EXPECT_EQ(shared, nullptr);
        EXPECT_EQ(a.refs, 2);
        moved = mp::Ref<Counted>::retain(&b);  // the move assignment releases a
        EXPECT_EQ(a.refs, 1);
        EXPECT_EQ(b.refs, 2);
        *moved.put() = &a;  // put releases b first
        EXPECT_EQ(b.refs, 1);
        EXPECT_EQ(moved.get(), &a);
        EXPECT_EQ(held.detach(), &a);  // gives the reference up unreleased
        EXPECT_FALSE(held);
        EXPECT_EQ(held, nullptr);
        EXPECT_FALSE(moved == nullptr);
    }
    EXPECT_EQ(a.refs, 0);  // moved released the reference put handed it
    EXPECT_EQ(b.refs, 1);
    EXPECT_EQ(mp::Ref<Counted>::retain(nullptr), nullptr);
}

TEST(Ref, QueryInterfaceGivesAHeldSideOrNothing) {
    Counted a;
    {
        const auto side = mp::queryInterface<mp::IMpUnknown>(&a, mp::IID_MP_UNKNOWN);
        EXPECT_EQ(side.get(), &a);
        EXPECT_EQ(a.refs, 2);
        EXPECT_EQ(mp::queryInterface<mp::IMpUnknown>(&a, IID_OTHER), nullptr);
        EXPECT_EQ(mp::queryInterface<mp::IMpUnknown>(nullptr, mp::IID_MP_UNKNOWN), nullptr);
    }
    EXPECT_EQ(a.refs, 1);
}

}  // namespace
