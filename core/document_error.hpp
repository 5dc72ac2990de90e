// core/document_error.hpp: why opening or saving a document failed.
#pragma once

#include <optional>
#include <string>
#include <variant>

namespace zavu::core {

struct DocumentError {
    struct UnreadablePackage {
        std::string description;  // the ZIP layer's own words
        bool operator==(const UnreadablePackage&) const = default;
    };
    struct MissingPart {
        std::string part;
        bool operator==(const MissingPart&) const = default;
    };
    struct MalformedXml {
        std::string part;
        std::string message;
        bool operator==(const MalformedXml&) const = default;
    };
    struct WrongMediaType {
        std::string found;
        std::string expected;
        bool operator==(const WrongMediaType&) const = default;
    };
    struct ReadBackMismatch {
        std::string part;
        bool operator==(const ReadBackMismatch&) const = default;
    };
    // A written part holds what XML cannot carry, which other programs would refuse.
    struct UnwritableCharacter {
        std::string part;
        std::optional<char32_t> character;  // none: bytes that are not UTF-8
        bool operator==(const UnwritableCharacter&) const = default;
    };

    using Variant =
        std::variant<UnreadablePackage, MissingPart, MalformedXml, WrongMediaType, ReadBackMismatch, UnwritableCharacter>;
    Variant value;

    DocumentError(UnreadablePackage v) : value(std::move(v)) {}
    DocumentError(MissingPart v) : value(std::move(v)) {}
    DocumentError(MalformedXml v) : value(std::move(v)) {}
    DocumentError(WrongMediaType v) : value(std::move(v)) {}
    DocumentError(ReadBackMismatch v) : value(std::move(v)) {}
    DocumentError(UnwritableCharacter v) : value(std::move(v)) {}

    // The variant's field, or nullptr when the error is of another kind.
    template <class T>
    const T* get_if() const {
        return std::get_if<T>(&value);
    }

    // The untranslated text the shell puts into its own messages.
    std::string message() const;

    bool operator==(const DocumentError&) const = default;
};

}  // namespace zavu::core
