// What the machine offers: its cores, and the system's words for an error number.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

namespace corvane {

// The number of cores to spread work over: at least 1, also where the system cannot tell.
inline int Cores() { return static_cast<int>(std::max(1u, std::thread::hardware_concurrency())); }

// The system's text for `error` ("No space left on device").
inline std::string SystemError(int error = errno) { return std::strerror(error); }

}  // namespace corvane
