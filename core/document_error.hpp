// core/document_error.hpp: why opening or saving a document failed.
#pragma once

#include <expected>
#include <new>
#include <optional>
#include <stdexcept>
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
    // The manifest gives a part encryption data: its bytes are no text without the password.
    struct PasswordProtected {
        bool operator==(const PasswordProtected&) const = default;
    };
    // The parts to read would not fit into the memory the caller allows.
    struct TooLarge {
        std::string description;
        bool operator==(const TooLarge&) const = default;
    };
    // An allocation failed, or a container could not grow as far as asked.
    struct OutOfMemory {
        bool operator==(const OutOfMemory&) const = default;
    };

    using Variant = std::variant<UnreadablePackage, MissingPart, MalformedXml, WrongMediaType, ReadBackMismatch,
                                 UnwritableCharacter, PasswordProtected, TooLarge, OutOfMemory>;
    Variant value;

    DocumentError(UnreadablePackage v) : value(std::move(v)) {}
    DocumentError(MissingPart v) : value(std::move(v)) {}
    DocumentError(MalformedXml v) : value(std::move(v)) {}
    DocumentError(WrongMediaType v) : value(std::move(v)) {}
    DocumentError(ReadBackMismatch v) : value(std::move(v)) {}
    DocumentError(UnwritableCharacter v) : value(std::move(v)) {}
    DocumentError(PasswordProtected v) : value(v) {}
    DocumentError(TooLarge v) : value(std::move(v)) {}
    DocumentError(OutOfMemory v) : value(v) {}

    // The variant's field, or nullptr when the error is of another kind.
    template <class T>
    const T* get_if() const {
        return std::get_if<T>(&value);
    }

    // The untranslated text the shell puts into its own messages.
    std::string message() const;
    // True for the kinds whose text is fixed, so that the shell may look it up in its catalogue.
    bool has_fixed_text() const;

    bool operator==(const DocumentError&) const = default;
};

// `body()`, a std::expected with a DocumentError, or OutOfMemory when an allocation failed or a
// container was asked to grow past what it can hold: an open or a save never aborts for it.
template <class Body>
auto without_allocation_failure(Body&& body) -> decltype(body()) {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return std::unexpected(DocumentError::OutOfMemory{});
    } catch (const std::length_error&) {
        return std::unexpected(DocumentError::OutOfMemory{});
    }
}

}  // namespace zavu::core
