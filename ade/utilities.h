// The engine's shared free functions in one include: number and time texts,
// splitting, whole-file reads and writes, stored-file paths and the file
// cipher.
#ifndef QUIBEX_ADE_UTILITIES_H_
#define QUIBEX_ADE_UTILITIES_H_

#include "ade/file_cipher.h"
#include "ade/file_utilities.h"
#include "ade/text_utilities.h"
#include "ade/time_text.h"

#endif  // QUIBEX_ADE_UTILITIES_H_
