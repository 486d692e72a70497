// The one exception type of the host layer: a message meant for the user.
#pragma once

#include <stdexcept>
#include <string>

namespace kvhost {

class HostError : public std::runtime_error {
public:
    explicit HostError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace kvhost
