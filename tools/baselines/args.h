#pragma once

#include <string.h>

// True when the command-line argument is the given word.
inline bool Is(const char* argument, const char* word)
{
    return argument && strcmp(argument, word) == 0;
}
