#pragma once

#include <string>
#include <utility>
#include <vector>

// The texts a document's base64 may come as, for every road that reads one (inline, from a file, in chunks, shown
// before signing): each road must answer a text alike.
namespace korvo::plugin::testsupport {

struct Base64Text {
    Base64Text(std::string what, std::string text, std::string bytes, std::vector<std::string> tool = {})
        : what(std::move(what)), text(std::move(text)), bytes(std::move(bytes)), tool(std::move(tool)) {}

    std::string what;
    std::string text;
    std::string bytes;  // what a well-formed text stands for; for a tool's text, what it was given
    // The tool that writes this text for the bytes (its command line, the file of the bytes to follow), where one
    // did: the test of the table runs it to judge the row.
    std::vector<std::string> tool;
};

// Whole base64 texts and their bytes: padded as every encoder writes them, the padding within the first characters of
// a short text, and without padding; what base64, openssl base64 and Python's encodebytes write in one line, ended by
// a line end, and blanks and line ends after a text.
const std::vector<Base64Text>& wellFormedBase64();

// Texts that are no whole base64: padding inside or text after it, also past the first ten characters and in a long
// text, padding that does not end a group of four, too short, a character left over, blanks or line breaks inside
// (as the tools wrap a longer text) or alone, and characters outside the alphabet.
const std::vector<Base64Text>& malformedBase64();

// Whether cutting the text every `cut` characters puts a cut just after padding or a line end that ends a group of
// four, before a character that is no blank: the pieces before and after it are then two texts, as a sender writes
// who encodes each piece of a document on its own.
bool cutEndsAText(const std::string& text, std::size_t cut);

// The bytes encoded a few at a time, `every` bytes a text, each with its own padding: the pieces such a sender sends.
std::vector<std::string> encodedPieces(const std::string& bytes, std::size_t every);

}  // namespace korvo::plugin::testsupport
