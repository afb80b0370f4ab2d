/*
 * Each message goes out in one fprintf call that adds the newline, so callers pass text without
 * one.
 */
#include "messages.h"

#include <stdio.h>

namespace mass11 {

void Message(const std::string &text) { fprintf(stderr, "mass11: %s\n", text.c_str()); }

}  // namespace mass11
