#pragma once

#include "engine/fileio.h"

#include <cstddef>
#include <functional>
#include <string>

// Writes a whole file so that readers see either the old content or the new,
// never a half-written file: the bytes go to a new file in the same folder,
// which then replaces the target. A symbolic link at the target is replaced,
// not followed. Returns false and fills `error` (when given) on failure, and
// then leaves the target as it was. On success `written` (when given) gets the
// identity of the new file, taken before it went into place, so a file put
// there by someone else afterwards never passes for ours.
// `proceed`, when given, is asked just before the new file goes into place;
// false leaves the target as it was (the error says "cancelled").
bool writeFileAtomically(const std::string& path, const void* data, size_t size, std::string* error = nullptr,
                         FileIdentity* written = nullptr, const std::function<bool()>& proceed = {});
