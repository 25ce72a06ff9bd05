#pragma once
// The command bridge as text: the arguments a page sends with a command, and the reply it
// gets back. The backends' bridges and the test harness all go through these, so that a
// page sees a command the same way everywhere.
//
// Bytes travel between a page and the host as arrays of numbers 0 to 255. A chunk of
// 32 KiB is then 32,768 numbers, and a JSON value for each of them costs far more than
// the bytes themselves; so the argument that a command names as its bytes
// (Builder::byte_array_argument) is read from the text straight into a binary value, and
// a reply whose value is binary is written straight from its bytes. To a page, and to
// the commands' decoding, a binary value is that array of numbers.
//
// Pure functions; safe from any thread.

#include <expected>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace shell {

// The arguments of a request body: an empty body is an empty object, any other is one
// JSON document as the strict reader reads it. When `byte_key` is not empty and the
// document is an object whose member `byte_key` is an array of numbers written as whole
// numbers 0 to 255, that member is a binary value of those bytes instead; every other
// value is exactly what the strict reader gives. A body that the strict reader refuses
// fails with "the arguments are not JSON: " and the reader's message.
[[nodiscard]] std::expected<base::Json, std::string> read_arguments(std::string_view text,
                                                                    std::string_view byte_key);

// The value as a page sees it: every binary value in it becomes the array of its bytes.
base::Json page_value(base::Json value);

// The text of a reply value: compact JSON of page_value(value), written straight from
// the bytes when the value is binary.
std::string reply_text(const base::Json& value);

}  // namespace shell
