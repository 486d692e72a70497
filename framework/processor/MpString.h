// mp_sdk::MpString: a text holder a host operation can fill through mp::IString.
// Lives on the caller's stack or as a member; it does not count references.
#pragma once

#include <string>

#include "framework/processor/MpInterfaces.h"

namespace mp_sdk {

class MpString : public mp::IString {
public:
    int32_t QueryInterface(const mp::InterfaceId* iid, void** out) override;
    int32_t AddRef() override { return 1; }
    int32_t Release() override { return 1; }
    int32_t assignText(const char* data, int32_t size) override;
    int32_t textSize() override { return static_cast<int32_t>(text.size()); }
    const char* textData() override { return text.c_str(); }

    std::string text;  // UTF-8 bytes, may hold zero bytes
};

}  // namespace mp_sdk
