#pragma once

#include <string_view>

namespace zel::base {

// Time marks for the benchmarks: when ZEL_TRACE_STARTUP names a file, every mark appends one line,
// "<name> <CLOCK_MONOTONIC in ns>", so that a program that started the client on the same clock
// can tell how long each phase took. Without the variable, a mark costs one test of a flag.
bool tracing();
void trace_mark(std::string_view name);

}  // namespace zel::base
