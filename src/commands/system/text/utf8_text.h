#pragma once
// UTF-8 reading and the case-insensitive string operations of the text
// commands. Texts are UTF-8 inside the runtime.

#include <cstdint>
#include <string>
#include <string_view>

namespace vantorel::text {

// Decodes file bytes as UTF-8 into well-formed UTF-8. Well-formed input
// comes back byte for byte (a byte-order mark stays). Surrogate pairs
// written as two three-byte sequences (as a UTF-16 encoder that works unit
// by unit writes them) become the one character they stand for. Any other
// malformed sequence, lone surrogate, overlong form or value above
// U+10FFFF becomes U+FFFD and decoding goes on with the next byte.
std::string decodeUtf8(std::string_view bytes);

// Replaces every occurrence of `find` in `source` by `replacement`,
// letters compared by their upper-case forms, scanning left to right and
// going on after each inserted replacement. An empty `find` changes nothing.
std::string replaceAllIgnoreCase(std::string_view source, std::string_view find,
                                 std::string_view replacement);

// 1-based position of the first occurrence of `find` in `text`, compared by
// upper-case forms and counted in UTF-16 units as the movie counts string
// positions; 0 when not found or `find` is empty.
int64_t positionIgnoreCase(std::string_view text, std::string_view find);

}  // namespace vantorel::text
