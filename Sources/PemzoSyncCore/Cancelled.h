#pragma once

#include <exception>

namespace pemzo {

// Thrown by an operation whose caller asked it to stop (through the
// std::stop_token it was given). It is no failure to show the user.
struct Cancelled : std::exception {
    const char* what() const noexcept override { return "cancelled"; }
};

} // namespace pemzo
