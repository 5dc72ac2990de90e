/*
 * Turns a DocumentError into the English text the shell shows, by visiting its variant with one
 * handler per kind. Most texts splice in the error's part, description or media types;
 * has_fixed_text picks out the kinds whose text never varies.
 */
#include "core/document_error.hpp"

#include <cstdio>
#include <string_view>

namespace zavu::core {

namespace {

// Media types start with a word such as "application", which takes "an".
std::string with_article(const std::string& word) {
    // Only the first letter is checked, and an empty word takes "a": "application" gives "an
    // application", "text" gives "a text".
    const bool vowel = !word.empty() && std::string_view("aeiouAEIOU").find(word.front()) != std::string_view::npos;
    return (vowel ? "an " : "a ") + word;
}

struct MessageOf {
    std::string operator()(const DocumentError::UnreadablePackage& e) const {
        return "not a readable package: " + e.description;
    }
    std::string operator()(const DocumentError::MissingPart& e) const { return "the package has no " + e.part; }
    std::string operator()(const DocumentError::MalformedXml& e) const {
        return e.part + " is not well-formed XML: " + e.message;
    }
    std::string operator()(const DocumentError::WrongMediaType& e) const {
        return "this is " + with_article(e.found) + " package, not " + with_article(e.expected) + " one";
    }
    std::string operator()(const DocumentError::ReadBackMismatch& e) const {
        return e.part +
               " would not read back as it was written, so the document was not saved; please report this";
    }
    std::string operator()(const DocumentError::UnwritableCharacter& e) const {
        std::string what = "bytes that are not UTF-8";
        // With no character, the bytes were not UTF-8. %04X pads to at least four hex digits, so
        // 0x1F prints "U+001F"; even 0xFFFFFFFF ("U+FFFFFFFF") fits the 16 bytes.
        if (e.character) {
            char code[16];
            std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(*e.character));
            what = std::string("the character ") + code + ", which an OpenDocument file cannot carry";
        }
        return e.part + " holds " + what + ", so the document was not saved";
    }
    std::string operator()(const DocumentError::PasswordProtected&) const {
        return "the file is protected by a password, which qelg cannot open";
    }
    std::string operator()(const DocumentError::TooLarge& e) const { return e.description; }
    std::string operator()(const DocumentError::OutOfMemory&) const {
        return "it needs more memory than this machine can give";
    }
};

}  // namespace

// std::visit calls the overload for the held alternative, so each kind in the variant needs one
// here to compile.
std::string DocumentError::message() const { return std::visit(MessageOf{}, value); }

bool DocumentError::has_fixed_text() const {
    // These two kinds carry no fields, so their message is the same every time.
    return std::holds_alternative<PasswordProtected>(value) || std::holds_alternative<OutOfMemory>(value);
}

}  // namespace zavu::core
