// A page has no other programs to start: every call fails, and callers take
// their answer without one (pandoc's version, for one).
#include "child_process.h"

namespace mass11 {

bool ProgramOutput(const std::vector<std::string> &, std::string *output) {
    if (output != nullptr) output->clear();
    return false;
}

}  // namespace mass11
