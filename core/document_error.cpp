#include "core/document_error.hpp"

#include <cstdio>

namespace zavu::core {

namespace {

struct MessageOf {
    std::string operator()(const DocumentError::UnreadablePackage& e) const {
        return "not a readable package: " + e.description;
    }
    std::string operator()(const DocumentError::MissingPart& e) const { return "the package has no " + e.part; }
    std::string operator()(const DocumentError::MalformedXml& e) const {
        return e.part + " is not well-formed XML: " + e.message;
    }
    std::string operator()(const DocumentError::WrongMediaType& e) const {
        return "this is a " + e.found + " package, not a " + e.expected + " one";
    }
    std::string operator()(const DocumentError::ReadBackMismatch& e) const {
        return e.part +
               " would not read back as it was written, so the document was not saved; please report this";
    }
    std::string operator()(const DocumentError::UnwritableCharacter& e) const {
        std::string what = "bytes that are not UTF-8";
        if (e.character) {
            char code[16];
            std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(*e.character));
            what = std::string("the character ") + code + ", which XML cannot hold";
        }
        return e.part + " would carry " + what + ", so the document was not saved; please report this";
    }
};

}  // namespace

std::string DocumentError::message() const { return std::visit(MessageOf{}, value); }

}  // namespace zavu::core
