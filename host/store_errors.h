// How camhost words a registry store that cannot be used.
#pragma once

#include <string>

#include <windows.h>

// One line (without "camhost: " and the line end): what is wrong with the store and what to do.
std::string RegistryStoreErrorText(LONG error);
