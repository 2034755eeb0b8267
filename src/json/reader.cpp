// The JSON reader is header templates over json::Parser (parser.cpp,
// number.cpp); this file only checks that the header stands alone.

#include "json/reader.h"
