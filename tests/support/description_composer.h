// SPDX-License-Identifier: Apache-2.0
// Builds a Mass 11 document from a readable description, one record per line,
// so sample documents can be written, read and regenerated as text:
//
//   # a comment; blank lines are ignored too
//   ruler <text>           a ruler record holding the text as it stands
//   line <text>            a text record that ends its line
//   text <text>            a text record that does not end its line
//   repeat N line <text>   N such records; {n} in the text counts 1 to N
//   bytes HH HH ...        a text record of raw bytes (hexadecimal)
//
// Markup inside text (everything else stands for itself):
//   {b} {u} {a10} {a11}    switch attribute 2, 4, 10 or 11 on
//   {i}                    toggle attribute 5
//   {/}                    switch attributes 2, 4, 10, 11 off, deselect the character set
//   {set1} {set2} {set3}   select character table 1, 2 or 3 until {/}
//   {1:c} {2:c} {3:c}      the one character c through table 1, 2 or 3
//   {tab} {dtab}           special character 1 (tab), 9 (decimal tab)
//   {mark} {page}          special character 3, 4 (page break)
//   {nbsp} {shy}           special character 6 (no-break space), 7 (soft hyphen)
//   {center}               alignment 3 for this record
//   {region} {/region}     open, close a region
//   {end}                  end the line here (line records do it at their end)
//   {xHH}                  the byte HH
//   {{                     a '{'
#ifndef MASS11_DESCRIPTION_COMPOSER_H
#define MASS11_DESCRIPTION_COMPOSER_H

#include <stdint.h>

#include <string>
#include <vector>

// The document, or false with "line N: why" in *error.
bool ComposeFromDescription(const std::string &description, std::vector<uint8_t> *document,
                            std::string *error);

#endif
