#include "child_process.h"

namespace mass11 {

// Not asked on Windows: callers fall back to their default.
bool ProgramOutput(const std::vector<std::string> &, std::string *) { return false; }

}  // namespace mass11
