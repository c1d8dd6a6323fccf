#pragma once
// What a global-parameter writer accepts must read back: the XML writer
// keeps every text, the text writer every record of the list.
#include "params/gprecord.h"

namespace fuzz {

// Writes the list as an XML set and, when the writer took it, checks that
// reading gives the same records (the visible ones first, as the reader
// orders them) with the same texts.
void CheckXmlRoundTrip(const GlobalParamList* list);
// Writes the list as a text file and, when the writer took it, checks that
// reading gives one record per record written, of the same type and name.
void CheckTextRoundTrip(const GlobalParamList* list);

}  // namespace fuzz
