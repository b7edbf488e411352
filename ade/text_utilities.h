// Conversions between numbers and decimal text, and splitting a text at a
// delimiter. Texts are byte strings.
//
// Every conversion uses the classic notation whatever the process locale is:
// ASCII digits, "-" before negative values, "." as the decimal point, no
// digit grouping.
//
// Thread safety: every function is stateless and may run on any thread.
#ifndef QUIBEX_ADE_TEXT_UTILITIES_H_
#define QUIBEX_ADE_TEXT_UTILITIES_H_

#include <cstdint>
#include <string>
#include <vector>

namespace ADE {

// The shortest decimal text of the value ("-5", "0").
std::string IntToText(std::int32_t value);
std::string UnsignedToText(std::uint32_t value);

// Six significant digits, trailing zeros dropped, exponent notation only for
// very large or very small values ("0.5", "0.610352", "1e+10").
std::string RealToText(float value);

// Skips leading white space, reads an optional sign and the decimal digits
// behind it, and stops at the first other character. 0 when the text does not
// begin with a number or the number does not fit in 32 bits signed. A leading
// zero does not mean octal.
std::int32_t TextToInt(const std::string& text);

// Like TextToInt for a decimal real number: digits, an optional "." and
// fraction, an optional exponent. No hexadecimal, "inf" or "nan". 0 when there
// is no number or it lies outside the float range.
float TextToReal(const std::string& text);

// The pieces between the delimiters, in order: n delimiters give n + 1 pieces,
// empty ones included, so an empty text gives one empty piece.
std::vector<std::string> SplitText(const std::string& text, char delimiter);

}  // namespace ADE

#endif  // QUIBEX_ADE_TEXT_UTILITIES_H_
