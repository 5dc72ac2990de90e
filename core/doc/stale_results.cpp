// core/doc/stale_results.cpp
//
// Sections: blocks of places; reading what a formula reads; the index; the closure over the
// formulas that read changed places; dropping results; the entry points.
//
// Coordinates are kept in 32 bits, cut at the largest: a place past that compares as the
// last one, which can only make more results stale, never fewer.
#include "core/doc/stale_results.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/doc/name_roles.hpp"
#include "core/doc/refs.hpp"
#include "core/document.hpp"

namespace zavu::core {

using xml::Namespace;
using xml::XmlElement;

namespace {

// The saturated coordinate: an open bound for whole rows or columns, and the value that every
// coordinate too large for 32 bits is cut to.
constexpr std::uint32_t FAR = std::numeric_limits<std::uint32_t>::max();

// Values at or above FAR become FAR. For example, 5,000,000,000 gives FAR, and 70 stays 70.
std::uint32_t cut(std::uint64_t v) { return v >= FAR ? FAR : static_cast<std::uint32_t>(v); }

// The inclusive last place of a run of `count` places starting at `first`, saturating at the
// 64-bit maximum. First 10 with count 3 gives 12. A count of 0 gives `first`, so an empty run is
// treated as one place.
std::uint64_t last_of(std::uint64_t first, std::uint64_t count) {
    if (count == 0) return first;
    return count - 1 > std::numeric_limits<std::uint64_t>::max() - first ? std::numeric_limits<std::uint64_t>::max()
                                                                           : first + count - 1;
}

// ---- Blocks of places -----------------------------------------------------------------

// Inclusive bounds on one sheet.
struct Rect {
    std::uint32_t sheet = 0;
    // The bounds are inclusive, so a single cell has row0 == row1 and col0 == col1.
    std::uint32_t row0 = 0, row1 = 0;
    std::uint32_t col0 = 0, col1 = 0;
};

// Both axes must overlap on the same sheet. Because bounds are inclusive, blocks that share an
// edge meet: rows 0..4 and rows 4..9 do.
bool meet(const Rect& a, const Rect& b) {
    return a.sheet == b.sheet && a.row0 <= b.row1 && b.row0 <= a.row1 && a.col0 <= b.col1 && b.col0 <= a.col1;
}

// Cutting can only widen a block toward FAR. A block with zero rows still becomes a one-row Rect
// through last_of.
Rect rect_of(const CellBlock& b) {
    return Rect{cut(b.sheet), cut(b.row), cut(last_of(b.row, b.rows)), cut(b.column), cut(last_of(b.column, b.columns))};
}

// ---- Reading what a formula reads -----------------------------------------------------

// Functions whose inputs are computed, read from outside the document or from code the file
// brings: what they read cannot be bounded.
constexpr std::array<std::string_view, 11> UNBOUNDED_FUNCTIONS = {
    "CELL", "COM.MICROSOFT.RTD", "DDE", "GETPIVOTDATA", "INDIRECT", "INFO", "MULTIPLE.OPERATIONS", "OFFSET", "RTD",
    "WEBSERVICE", "FILTERXML",
};

// Functions whose result depends on where a cell stands, which a restructure moves.
constexpr std::array<std::string_view, 2> PLACE_FUNCTIONS = {"COLUMN", "ROW"};

// Built-in functions that read nothing but their arguments. A function not listed (a macro,
// an add-in) may read anything.
constexpr auto KNOWN_FUNCTIONS = std::to_array<std::string_view>({
    "ABS", "ACCRINT", "ACCRINTM", "ACOS", "ACOSH", "ACOT", "ACOTH", "ADDRESS", "AMORDEGRC", "AMORLINC", "AND",
    "ARABIC", "AREAS", "ASC", "ASIN", "ASINH", "ATAN", "ATAN2", "ATANH", "AVEDEV", "AVERAGE", "AVERAGEA",
    "AVERAGEIF", "AVERAGEIFS", "BAHTTEXT", "BASE", "BESSELI", "BESSELJ", "BESSELK", "BESSELY", "BETADIST",
    "BETAINV", "BIN2DEC", "BIN2HEX", "BIN2OCT", "BINOMDIST", "BITAND", "BITLSHIFT", "BITOR", "BITRSHIFT", "BITXOR",
    "CEILING", "CHAR", "CHIDIST", "CHIINV", "CHISQDIST", "CHISQINV", "CHITEST", "CHOOSE", "CLEAN", "CODE",
    "COLUMNS", "COMBIN", "COMBINA", "COMPLEX", "CONCAT", "CONCATENATE", "CONFIDENCE", "CONVERT", "CONVERT_ADD",
    "CORREL", "COS", "COSH", "COT", "COTH", "COUNT", "COUNTA", "COUNTBLANK", "COUNTIF", "COUNTIFS", "COUPDAYBS",
    "COUPDAYS", "COUPDAYSNC", "COUPNCD", "COUPNUM", "COUPPCD", "COVAR", "CRITBINOM", "CSC", "CSCH", "CUMIPMT",
    "CUMPRINC", "DATE", "DATEDIF", "DATESTRING", "DATEVALUE", "DAVERAGE", "DAY", "DAYS", "DAYS360", "DB", "DBCS",
    "DCOUNT", "DCOUNTA", "DDB", "DEC2BIN", "DEC2HEX", "DEC2OCT", "DECIMAL", "DEGREES", "DELTA", "DEVSQ", "DGET",
    "DISC", "DMAX", "DMIN", "DOLLAR", "DOLLARDE", "DOLLARFR", "DPRODUCT", "DSTDEV", "DSTDEVP", "DSUM",
    "DURATION", "DURATION_ADD", "DVAR", "DVARP", "EDATE", "EFFECT", "EFFEKTIV_ADD", "EOMONTH", "ERF", "ERFC",
    "ERROR.TYPE", "EUROCONVERT", "EVEN", "EXACT", "EXP", "EXPONDIST", "FACT", "FACTDOUBLE", "FALSE", "FDIST",
    "FIND", "FINDB", "FINV", "FISHER", "FISHERINV", "FIXED", "FLOOR", "FORECAST", "FREQUENCY", "FTEST", "FV",
    "FVSCHEDULE", "GAMMA", "GAMMADIST", "GAMMAINV", "GAMMALN", "GAUSS", "GCD", "GEOMEAN", "GESTEP", "GROWTH",
    "HARMEAN", "HEX2BIN", "HEX2DEC", "HEX2OCT", "HLOOKUP", "HOUR", "HYPERLINK", "HYPGEOMDIST", "IF", "IFERROR",
    "IFNA", "IFS", "IMABS", "IMAGINARY", "IMARGUMENT", "IMCONJUGATE", "IMCOS", "IMCOSH", "IMCOT", "IMCSC",
    "IMCSCH", "IMDIV", "IMEXP", "IMLN", "IMLOG10", "IMLOG2", "IMPOWER", "IMPRODUCT", "IMREAL", "IMSEC", "IMSECH",
    "IMSIN", "IMSINH", "IMSQRT", "IMSUB", "IMSUM", "IMTAN", "INDEX", "INT", "INTERCEPT", "INTRATE", "IPMT", "IRR",
    "ISBLANK", "ISERR", "ISERROR", "ISEVEN", "ISFORMULA", "ISLOGICAL", "ISNA", "ISNONTEXT", "ISNUMBER",
    "ISODD", "ISOWEEKNUM", "ISPMT", "ISREF", "ISTEXT", "ISTHAIDIGIT", "JIS", "KURT", "LARGE", "LCM", "LEFT",
    "LEFTB", "LEGACY.CHIDIST", "LEGACY.CHIINV", "LEGACY.CHITEST", "LEGACY.FDIST", "LEGACY.FINV",
    "LEGACY.NORMSDIST", "LEGACY.NORMSINV", "LEGACY.TDIST", "LEN", "LENB", "LINEST", "LN", "LOG", "LOG10",
    "LOGEST", "LOGINV", "LOGNORMDIST", "LOOKUP", "LOWER", "MATCH", "MAX", "MAXA", "MAXIFS", "MDETERM",
    "MDURATION", "MEDIAN", "MID", "MIDB", "MIN", "MINA", "MINIFS", "MINUTE", "MINVERSE", "MIRR", "MMULT", "MOD",
    "MODE", "MONTH", "MROUND", "MULTINOMIAL", "N", "NA", "NEGBINOMDIST", "NETWORKDAYS", "NOMINAL", "NORMDIST",
    "NORMINV", "NORMSDIST", "NORMSINV", "NOT", "NOW", "NPER", "NPV", "NUMBERSTRING", "NUMBERVALUE", "OCT2BIN",
    "OCT2DEC", "OCT2HEX", "ODD", "ODDFPRICE", "ODDFYIELD", "ODDLPRICE", "ODDLYIELD", "OR", "PEARSON",
    "PERCENTILE", "PERCENTRANK", "PERMUT", "PERMUTATIONA", "PHI", "PHONETIC", "PI", "PMT", "POISSON", "POWER",
    "PPMT", "PRICE", "PRICEDISC", "PRICEMAT", "PROB", "PRODUCT", "PROPER", "PV", "QUARTILE", "QUOTIENT",
    "RADIANS", "RAND", "RANDBETWEEN", "RANK", "RATE", "RECEIVED", "REPLACE", "REPLACEB", "REPT", "RIGHT",
    "RIGHTB", "ROMAN", "ROUND", "ROUNDBAHTDOWN", "ROUNDBAHTUP", "ROUNDDOWN", "ROUNDUP", "ROWS", "RRI", "RSQ",
    "SEARCH", "SEARCHB", "SEC", "SECH", "SECOND", "SERIESSUM", "SHEETS", "SIGN", "SIN", "SINH", "SKEW", "SLN",
    "SLOPE", "SMALL", "SQRT", "SQRTPI", "STANDARDIZE", "STDEV", "STDEVA", "STDEVP", "STDEVPA", "STEYX",
    "SUBSTITUTE", "SUBTOTAL", "SUM", "SUMIF", "SUMIFS", "SUMPRODUCT", "SUMSQ", "SUMX2MY2", "SUMX2PY2",
    "SUMXMY2", "SWITCH", "SYD", "T", "TAN", "TANH", "TBILLEQ", "TBILLPRICE", "TBILLYIELD", "TDIST", "TEXT",
    "TEXTJOIN", "THAIDAYOFWEEK", "THAIDIGIT", "THAIMONTHOFYEAR", "THAINUMSOUND", "THAINUMSTRING",
    "THAISTRINGLENGTH", "THAIYEAR", "TIME", "TIMEVALUE", "TINV", "TODAY", "TRANSPOSE", "TREND", "TRIM",
    "TRIMMEAN", "TRUE", "TRUNC", "TTEST", "TYPE", "UNICHAR", "UNICODE", "UPPER", "USDOLLAR", "VALUE", "VAR",
    "VARA", "VARP", "VARPA", "VDB", "VLOOKUP", "WEEKDAY", "WEEKNUM", "WEIBULL", "WORKDAY", "XIRR", "XNPV", "XOR",
    "YEAR", "YEARFRAC", "YEN", "YIELD", "YIELDDISC", "YIELDMAT", "ZTEST",
});

// known_function bisects this list, so a name added out of order fails to compile rather than
// going unmatched.
static_assert(std::is_sorted(KNOWN_FUNCTIONS.begin(), KNOWN_FUNCTIONS.end()), "looked up by bisection");

// A linear search, since the two short lists are not sorted.
template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

// The exact sorted list is tried first, then the foreign-name prefixes. "ORG.OPENOFFICE.WEEKS" is
// known, "COM.MICROSOFT.RTD" is refused because it is listed as unbounded, and a bare
// "COM.MICROSOFT." is refused because nothing follows the prefix.
bool known_function(std::string_view name) {
    if (std::binary_search(KNOWN_FUNCTIONS.begin(), KNOWN_FUNCTIONS.end(), name)) return true;
    // The names that OpenFormula gives functions of other programs and of LibreOffice's own
    // built-in add-ins read their arguments only, as the functions they name do.
    for (std::string_view prefix : {"COM.MICROSOFT.", "ORG.OPENOFFICE.", "ORG.LIBREOFFICE."}) {
        if (name.starts_with(prefix) && name.size() > prefix.size()) {
            if (listed(UNBOUNDED_FUNCTIONS, name)) return false;
            return true;
        }
    }
    return false;
}

// Only ASCII letters are raised; bytes from 0x80 up pass through unchanged, so names match
// regardless of case only in ASCII.
std::string upper_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// A named range or named expression, by its upper-case name.
struct NameDef {
    // True for table:named-expression, whose text is a formula. False for table:named-range, whose
    // text is a space-separated list of bracketless references.
    bool expression = false;
    std::string text;                   // the range address or the expression
    std::optional<CellRef> base;        // the base cell, for relative coordinates
    // The sheet index of the base cell, resolved when the names are loaded; nullopt when there is
    // no base cell, it names no sheet, or the sheet is not in the document.
    std::optional<std::uint32_t> base_sheet;
};

using Names = std::unordered_map<std::string, NameDef>;

// What the formulas of a document are read against.
struct Context {
    // Sheet indices keyed by table:name. A reference to a sheet not found here makes the formula
    // unbounded.
    std::unordered_map<std::string, std::uint32_t> sheets;  // by table:name
    Names global;
    // Indexed by sheet position. Names defined inside a sheet's table are looked up here before
    // the global ones.
    std::vector<Names> local;  // per sheet

    std::optional<std::uint32_t> sheet(std::string_view name) const {
        auto it = sheets.find(std::string(name));
        if (it == sheets.end()) return std::nullopt;
        return it->second;
    }
};

// Names may use names. Past this depth the formula counts as unbounded, which also ends names that
// refer to one another in a cycle.
constexpr int NAME_DEPTH = 8;

// One cell formula's reading: the blocks it reads, or that it cannot be bounded.
class Reading {
public:
    // `lists`: room for the references of each depth, kept from one formula to the next.
    Reading(const Context& context, Rect place, std::vector<Rect>& out, std::vector<std::vector<std::string_view>>& lists)
        : context_(context), place_(place), out_(out), lists_(lists) {}

    // Once set, reading stops early. Whatever was already pushed to `out` is discarded by
    // build_index.
    bool unbounded = false;
    // Set when ROW or COLUMN is called; those results change when a restructure moves the cell,
    // even if nothing it reads changes.
    bool positional = false;

    // A namespace prefix before ":=" must be "of" or "oooc". For "of:=SUM([.A1:.B2])" the body
    // read is "SUM([.A1:.B2])". Without a prefix, a leading '=' is dropped.
    void cell_formula(std::string_view formula) {
        std::string_view body = formula;
        if (const std::size_t marker = formula.find(":="); marker != std::string_view::npos) {
            const std::string_view ns = formula.substr(0, marker);
            // Other notations (Excel's, say) write references without brackets.
            if (ns != "of" && ns != "oooc") {
                unbounded = true;
                return;
            }
            body = formula.substr(marker + 2);
        } else if (body.starts_with('=')) {
            body.remove_prefix(1);
        }
        expression(body, place_.sheet, nullptr, 0);
    }

private:
    // `base`: the name the text belongs to, whose relative coordinates follow the cell that
    // uses it.
    void expression(std::string_view text, std::uint32_t default_sheet, const NameDef* base, int depth) {
        // A name's expression is read inside the formula's: each depth has its own list.
        if (lists_.size() <= static_cast<std::size_t>(depth)) lists_.resize(depth + 1);
        // The list for this depth is cleared and refilled, reusing its storage; deeper names use
        // the lists after it.
        std::vector<std::string_view>& references = lists_[depth];
        references.clear();
        // Text whose references cannot be listed could read anything, so the formula becomes
        // unbounded.
        if (!formula_references(text, references)) {
            unbounded = true;
            return;
        }
        for (std::size_t i = 0; i < lists_[depth].size(); ++i) {
            reference(lists_[depth][i], default_sheet, base);
            if (unbounded) return;
        }
        // Runs after the references, reusing the same list to skip over their text while looking
        // for functions and names.
        words(text, depth, default_sheet);
    }

    void reference(std::string_view text, std::uint32_t default_sheet, const NameDef* base) {
        // A reference already broken by a deletion reads no cell.
        if (text == ".#REF!" || text.starts_with("#REF!")) return;  // reads nothing
        const std::vector<std::string_view> parts = split_reference_parts(text);
        // More than two parts (A1:B2:C3, say) is not a plain block.
        if (parts.size() > 2) {
            unbounded = true;
            return;
        }
        std::optional<CellRef> first = parse_reference_part(parts[0]);
        std::optional<CellRef> second = parts.size() == 2 ? parse_reference_part(parts[1]) : std::nullopt;
        // Either part failing to parse, or a second part naming a sheet other than the first's (a
        // block across sheets), cannot be bounded.
        if (!first || (parts.size() == 2 && !second) ||
            (second && second->sheet && (!first->sheet || *second->sheet != *first->sheet))) {
            unbounded = true;
            return;
        }
        std::array<std::uint32_t, 2> sheets{};
        std::size_t sheet_count = 0;
        // A name's sheet written without "$" is relative too: another sheet for a cell
        // elsewhere.
        if (base && first->sheet && !first->prefix.starts_with('$') && base->base_sheet != place_.sheet) {
            unbounded = true;
            return;
        }
        if (first->sheet) {
            const auto sheet = context_.sheet(*first->sheet);
            if (!sheet) {
                unbounded = true;
                return;
            }
            sheets[sheet_count++] = *sheet;
        } else {
            // A reference without a sheet is read on the default sheet, which is the name's base
            // sheet when inside a name.
            sheets[sheet_count++] = default_sheet;
            // A name's reference without a sheet may be read on the using cell's sheet.
            if (base && default_sheet != place_.sheet) sheets[sheet_count++] = place_.sheet;
        }
        Rect r;
        // Computes inclusive bounds on one axis. A missing coordinate (a whole-row or whole-column
        // reference) covers 0..FAR.
        const auto axis = [&](const std::optional<RefCoord>& a, const std::optional<RefCoord>& b, std::uint32_t base_at,
                              bool has_base, std::uint32_t use0, std::uint32_t use1, std::uint32_t& lo,
                              std::uint32_t& hi) {
            if (!a || (second && !b)) {  // whole rows or whole columns
                lo = 0;
                hi = FAR;
                return;
            }
            // Starts inverted, so the first coordinate seen sets both bounds.
            std::uint32_t l = FAR, h = 0;
            for (const std::optional<RefCoord>* c : {&a, &b}) {
                if (!*c) continue;
                const std::uint32_t at = cut((*c)->index);
                if (!has_base || (*c)->absolute) {
                    l = std::min(l, at);
                    h = std::max(h, at);
                    continue;
                }
                // Relative to the base cell: the using cell's offset from it, over the run.
                const std::int64_t from = static_cast<std::int64_t>(at) - base_at + use0;
                const std::int64_t to = static_cast<std::int64_t>(at) - base_at + use1;
                // A negative start counts as wrapping; the whole axis is taken, which only makes
                // more results stale. Since use1 >= use0, `to` is never below `from`.
                if (from < 0) {  // wraps round the sheet
                    lo = 0;
                    hi = FAR;
                    return;
                }
                // Both ends are clamped to FAR before narrowing to 32 bits.
                l = std::min(l, static_cast<std::uint32_t>(std::min<std::int64_t>(from, FAR)));
                h = std::max(h, static_cast<std::uint32_t>(std::min<std::int64_t>(to, FAR)));
            }
            lo = l;
            hi = h;
        };
        const bool has_base = base && base->base;
        // A base cell that lacks a row or column coordinate offsets from 0 on that axis.
        const std::uint32_t base_row = has_base && base->base->row ? cut(base->base->row->index) : 0;
        const std::uint32_t base_col = has_base && base->base->column ? cut(base->base->column->index) : 0;
        // The second corner passed for single-cell references, which have none.
        const std::optional<RefCoord> none;
        axis(first->row, second ? second->row : none, base_row, has_base, place_.row0, place_.row1, r.row0, r.row1);
        axis(first->column, second ? second->column : none, base_col, has_base, place_.col0, place_.col1, r.col0,
             r.col1);
        // The same bounds are pushed once for each candidate sheet.
        for (std::size_t i = 0; i < sheet_count; ++i) {
            r.sheet = sheets[i];
            out_.push_back(r);
        }
    }

    // Names may start with a letter, '_', '\\' or any non-ASCII byte; the byte test treats each
    // byte of a multi-byte character alike.
    static bool word_start(char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '\\' ||
               static_cast<unsigned char>(c) >= 0x80;
    }
    // Allowing '.' keeps dotted names such as "COM.MICROSOFT.RTD" in one word.
    static bool word_char(char c) { return word_start(c) || (c >= '0' && c <= '9') || c == '.'; }
    static bool digit(char c) { return c >= '0' && c <= '9'; }

    // The function names and names of the text outside its references and string literals.
    void words(std::string_view text, int depth, std::uint32_t default_sheet) {
        std::size_t next_reference = 0;
        std::size_t i = 0;
        const std::size_t n = text.size();
        while (i < n && !unbounded) {
            // Names met below may read lists of their own, at greater depths.
            const std::vector<std::string_view>& references = lists_[depth];
            // Each listed reference is a view into `text` with one character on each side (its
            // brackets). When `i` reaches the opening one, the reference and both brackets are
            // skipped together. The references are met in list order.
            if (next_reference < references.size() &&
                i == static_cast<std::size_t>(references[next_reference].data() - text.data()) - 1) {
                i += references[next_reference].size() + 2;
                ++next_reference;
                continue;
            }
            const char c = text[i];
            // A string literal is skipped to its closing quote, or to the end if it is
            // unterminated. A doubled quote inside simply starts a new literal on the next pass.
            if (c == '"') {
                const std::size_t close = text.find('"', i + 1);
                i = close == std::string_view::npos ? n : close + 1;
            } else if (c == '#') {  // an error literal
                // Error literals such as #N/A or #DIV/0! are skipped, so they are never read as
                // names.
                ++i;
                while (i < n && (word_char(text[i]) || text[i] == '/' || text[i] == '!' || text[i] == '?')) ++i;
            } else if (digit(c) || (c == '.' && i + 1 < n && digit(text[i + 1]))) {
                while (i < n && (digit(text[i]) || text[i] == '.')) ++i;
                // An exponent is taken only when digits follow it, so "1E5" is read as one number
                // and not as 1 followed by a name E5.
                if (i < n && (text[i] == 'e' || text[i] == 'E')) {
                    std::size_t j = i + 1;
                    if (j < n && (text[j] == '+' || text[j] == '-')) ++j;
                    if (j < n && digit(text[j])) {
                        i = j;
                        while (i < n && digit(text[i])) ++i;
                    }
                }
            } else if (word_start(c)) {
                const std::size_t from = i;
                while (i < n && word_char(text[i])) ++i;
                const std::string word = upper_ascii(text.substr(from, i - from));
                std::size_t j = i;
                while (j < n && (text[j] == ' ' || text[j] == '\n' || text[j] == '\r' || text[j] == '\t')) ++j;
                // A word followed by '(' (after any whitespace) is a function. Other words are
                // names, except the two logical constants.
                if (j < n && text[j] == '(') function(word);
                else if (word != "TRUE" && word != "FALSE") name(word, default_sheet, depth);
            } else {
                ++i;
            }
        }
    }

    void function(const std::string& word) {
        // ROW and COLUMN only mark the formula positional; any function not known to read just its
        // arguments makes it unbounded.
        if (listed(PLACE_FUNCTIONS, word)) positional = true;
        else if (listed(UNBOUNDED_FUNCTIONS, word) || !known_function(word)) unbounded = true;
    }

    // The default sheet's local names come before global ones. An unknown word may be anything the
    // file defines elsewhere, so it is unbounded, as is any name met at NAME_DEPTH or deeper.
    void name(const std::string& word, std::uint32_t default_sheet, int depth) {
        const NameDef* def = nullptr;
        if (default_sheet < context_.local.size()) {
            auto it = context_.local[default_sheet].find(word);
            if (it != context_.local[default_sheet].end()) def = &it->second;
        }
        if (!def) {
            auto it = context_.global.find(word);
            if (it != context_.global.end()) def = &it->second;
        }
        if (!def || depth >= NAME_DEPTH) {
            unbounded = true;
            return;
        }
        // A name is read on its base cell's sheet when known, otherwise on the sheet that the
        // surrounding text is read on.
        const std::uint32_t sheet = def->base_sheet.value_or(default_sheet);
        if (def->expression) {
            std::string_view body = def->text;
            // The expression may carry the "of:" prefix and an '=', which formula_references is
            // not given.
            if (body.starts_with("of:")) body.remove_prefix(3);
            if (body.starts_with('=')) body.remove_prefix(1);
            expression(body, sheet, def, depth + 1);
            return;
        }
        // A range address lists references without brackets, with spaces between them.
        std::string_view list = def->text;
        // Each space-separated reference is read with the name as its base, so relative
        // coordinates follow the using cell. Doubled spaces give empty pieces, which are skipped.
        while (!list.empty() && !unbounded) {
            const std::size_t space = list.find(' ');
            const std::string_view one = list.substr(0, space);
            if (!one.empty()) reference(one, sheet, def);
            list = space == std::string_view::npos ? std::string_view() : list.substr(space + 1);
        }
    }

    const Context& context_;
    Rect place_;
    // Both vectors are owned by build_index and shared across formulas: reads are appended, and
    // the lists keep their storage from one formula to the next.
    std::vector<Rect>& out_;
    std::vector<std::vector<std::string_view>>& lists_;
};

}  // namespace

// ---- The index ------------------------------------------------------------------------

// Every formula cell element of the content: where it stands (its run of rows and columns)
// and what it reads. What it reads is found through buckets of places.
class FormulaIndex {
public:
    enum Flag : std::uint8_t { UNBOUNDED = 1, POSITIONAL = 2 };
    // The reads of a formula are the half-open run [reads_begin, reads_end) of `reads`; an
    // unbounded formula has an empty run.
    struct Formula {
        Rect place;
        std::uint32_t reads_begin = 0;
        std::uint32_t reads_end = 0;
        std::uint8_t flags = 0;
    };

    std::vector<Formula> formulas;
    std::vector<Rect> reads;
    // Runs parallel to `reads`, so a match on a read leads straight to its formula.
    std::vector<std::uint32_t> reader;     // the formula of each read
    std::vector<std::uint32_t> unbounded;  // formulas that read every cell
    std::vector<std::uint32_t> positional;
    // Bucket key and read, sorted; reads over too many buckets are in `wide`.
    std::vector<std::pair<std::uint64_t, std::uint32_t>> buckets;
    std::vector<std::uint32_t> wide;

    // A bucket is 64 rows by 8 columns. A1:B100 covers rows 0..99 and columns 0..1, which is 2 × 1
    // = 2 buckets. A whole column covers every row bucket and goes to `wide`.
    static constexpr unsigned ROW_BITS = 6;  // 64 rows to a bucket
    static constexpr unsigned COL_BITS = 3;  // by 8 columns
    static constexpr std::uint64_t MAX_BUCKETS = 32;

    // Packs the sheet, row bucket and column bucket into one sort key; sheets are kept below 1 <<
    // 20 by finish and readers_of.
    static std::uint64_t key(std::uint32_t sheet, std::uint32_t row_bucket, std::uint32_t col_bucket) {
        return static_cast<std::uint64_t>(sheet) << 44 | static_cast<std::uint64_t>(row_bucket) << 20 | col_bucket;
    }
    // The number of buckets a block spans. Rows 0..127 and columns 0..15 give 2 × 2 = 4.
    static std::uint64_t bucket_count(const Rect& r) {
        const std::uint64_t rows = (r.row1 >> ROW_BITS) - (r.row0 >> ROW_BITS) + 1;
        const std::uint64_t cols = (r.col1 >> COL_BITS) - (r.col0 >> COL_BITS) + 1;
        return rows * cols;
    }

    // Must run once, after every read is pushed and before any lookup. Reads spanning more than
    // MAX_BUCKETS buckets, or on a sheet index too large for the key, go to `wide` and are checked
    // one by one.
    void finish() {
        for (std::uint32_t i = 0; i < reads.size(); ++i) {
            const Rect& r = reads[i];
            if (bucket_count(r) > MAX_BUCKETS || r.sheet >= (1u << 20)) {
                wide.push_back(i);
                continue;
            }
            for (std::uint32_t rb = r.row0 >> ROW_BITS; rb <= r.row1 >> ROW_BITS; ++rb)
                for (std::uint32_t cb = r.col0 >> COL_BITS; cb <= r.col1 >> COL_BITS; ++cb)
                    buckets.emplace_back(key(r.sheet, rb, cb), i);
        }
        std::sort(buckets.begin(), buckets.end());
    }
};

namespace {

// Only the first part of table:base-cell-address is used.
std::optional<CellRef> base_cell(const XmlElement& e) {
    const auto base = xml::attr_value(e, Namespace::Table, "base-cell-address");
    if (!base) return std::nullopt;
    return parse_reference_part(split_reference_parts(*base)[0]);
}

// Reads the table:named-expressions lists of `container`: ranges keep table:cell-range-address,
// expressions keep table:expression. Entries lacking a name or text are skipped. Of two names
// equal once upper-cased, emplace keeps the first. Base sheets are resolved through
// `context.sheets`, which must already be filled.
void read_names(const XmlElement& container, const Context& context, Names& into) {
    for (const auto& node : container.children()) {
        const XmlElement* list = node.as_element();
        if (!list || !list->name().matches(Namespace::Table, "named-expressions")) continue;
        for (const auto& entry : list->children()) {
            const XmlElement* e = entry.as_element();
            if (!e) continue;
            const bool range = e->name().matches(Namespace::Table, "named-range");
            if (!range && !e->name().matches(Namespace::Table, "named-expression")) continue;
            const auto name = xml::attr_value(*e, Namespace::Table, "name");
            const auto text = xml::attr_value(*e, Namespace::Table, range ? "cell-range-address" : "expression");
            if (!name || !text) continue;
            NameDef def{!range, std::string(*text), base_cell(*e), std::nullopt};
            if (def.base && def.base->sheet) def.base_sheet = context.sheet(*def.base->sheet);
            into.emplace(upper_ascii(*name), std::move(def));
        }
    }
}

// A cell's formula and the columns it stands for, in one look at its attributes: comparing
// names as text for every cell of a large sheet would cost more than the rest.
struct CellFacts {
    std::optional<std::string_view> formula;
    std::uint64_t columns = 1;
};

// The first formula attribute wins. The repeat is read only when the attribute is present, so most
// cells cost one pass over their attributes.
CellFacts facts_of(const XmlElement& cell, NameRoles& roles) {
    CellFacts facts;
    bool repeated = false;
    for (const auto& a : cell.attributes()) {
        const NameRole role = roles.of(a.name());
        if (role == NameRole::Formula && !facts.formula) facts.formula = a.value();
        else if (role == NameRole::ColumnsRepeated) repeated = true;
    }
    if (repeated) facts.columns = repeat_count(cell, "number-columns-repeated");
    return facts;
}

// Calls `each(cell, child_index, first_column, facts)` for every cell element of the row.
template <class Each>
void each_cell(const XmlElement& row, NameRoles& roles, Each each) {
    // The first column of the current cell element; it advances by the element's repeat count and
    // saturates rather than wrapping.
    std::uint64_t column = 0;
    const auto children = row.children();
    for (std::size_t i = 0; i < children.size(); ++i) {
        const XmlElement* cell = children[i].as_element();
        if (!cell) continue;
        const NameRole role = roles.of(cell->name());
        // Only table cells and covered cells take columns; other children are passed over.
        if (role != NameRole::TableCell && role != NameRole::CoveredCell) continue;
        const CellFacts facts = facts_of(*cell, roles);
        // A callback returning false ends the row early, before later cells are looked at.
        if (!each(*cell, i, column, facts)) return;
        column = facts.columns > std::numeric_limits<std::uint64_t>::max() - column
                     ? std::numeric_limits<std::uint64_t>::max()
                     : column + facts.columns;
    }
}

std::shared_ptr<const FormulaIndex> build_index(const Document& document) {
    auto index = std::make_shared<FormulaIndex>();
    Context context;
    // Sheet indices are filled first, because read_names resolves base cells through them.
    for (std::uint32_t s = 0; s < document.sheets.size(); ++s) context.sheets.emplace(document.sheets[s].name, s);
    context.local.resize(document.sheets.size());
    if (const XmlElement* spreadsheet = spreadsheet_element(document.content)) {
        read_names(*spreadsheet, context, context.global);
        for (std::uint32_t s = 0; s < document.sheets.size(); ++s)
            if (const XmlElement* table = table_element(document.content, document.sheets[s]))
                read_names(*table, context, context.local[s]);
    }

    NameRoles roles;
    // One set of per-depth reference lists, reused by every formula to save allocations.
    std::vector<std::vector<std::string_view>> lists;
    for (std::uint32_t s = 0; s < document.sheets.size(); ++s) {
        const Sheet& sheet = document.sheets[s];
        const XmlElement* table = table_element(document.content, sheet);
        if (!table) continue;
        for (const RowSpan& span : sheet.row_spans) {
            const XmlElement* row = table->descendant(span.path.indices());
            if (!row) continue;
            each_cell(*row, roles, [&](const XmlElement&, std::size_t, std::uint64_t column, const CellFacts& cell) {
                const auto& formula = cell.formula;
                if (!formula) return true;
                FormulaIndex::Formula f;
                // An element stands for a run of rows and columns. With span first_row 4, repeat
                // 3, column 2 and 2 columns, it covers rows 4..6 and columns 2..3.
                f.place = Rect{s, cut(span.first_row), cut(last_of(span.first_row, span.repeat)), cut(column),
                               cut(last_of(column, cell.columns))};
                f.reads_begin = static_cast<std::uint32_t>(index->reads.size());
                Reading reading(context, f.place, index->reads, lists);
                reading.cell_formula(*formula);
                const auto id = static_cast<std::uint32_t>(index->formulas.size());
                if (reading.unbounded) {
                    // Reads pushed before the formula turned out unbounded are dropped, so its run
                    // is empty and only the `unbounded` list finds it.
                    index->reads.resize(f.reads_begin);
                    f.flags |= FormulaIndex::UNBOUNDED;
                    index->unbounded.push_back(id);
                }
                if (reading.positional) {
                    f.flags |= FormulaIndex::POSITIONAL;
                    index->positional.push_back(id);
                }
                f.reads_end = static_cast<std::uint32_t>(index->reads.size());
                // Extends `reader` to cover the new reads, each tagged with this formula's id.
                index->reader.resize(index->reads.size(), id);
                index->formulas.push_back(f);
                return true;
            });
        }
    }
    index->finish();
    return index;
}

// ---- The closure ----------------------------------------------------------------------

// The formulas reading the places put in, and those reading them in turn.
class Closure {
public:
    // `stale_` has one flag per formula. `wide_` is a copy, since readers_of prunes it as formulas
    // go stale.
    explicit Closure(const FormulaIndex& index) : index_(index), stale_(index.formulas.size(), false) {
        wide_ = index.wide;
    }

    // A formula is marked at most once. Its own place joins the pending blocks, so formulas that
    // read its result are found in turn.
    void mark(std::uint32_t formula) {
        if (stale_[formula]) return;
        stale_[formula] = true;
        found_.push_back(formula);
        pending_.push_back(index_.formulas[formula].place);
    }

    // Every formula whose reads meet `changed`.
    void changed(const Rect& r) { pending_.push_back(r); }

    // Formulas that read every cell go stale with any change.
    void every_cell_read() {
        // Called before run(); these formulas are stale whatever changed.
        for (std::uint32_t f : index_.unbounded) mark(f);
    }

    // Works through pending blocks last in, first out until none are left, then hands over the
    // formulas in the order they were marked. The list is moved out, so run() gives it only once.
    std::vector<std::uint32_t> run() {
        while (!pending_.empty()) {
            const Rect r = pending_.back();
            pending_.pop_back();
            readers_of(r);
        }
        return std::move(found_);
    }

    bool is_stale(std::uint32_t formula) const { return stale_[formula]; }

private:
    void readers_of(const Rect& r) {
        // Reads over many buckets, and any read once the change itself is that large.
        std::erase_if(wide_, [&](std::uint32_t read) { return stale_[index_.reader[read]]; });
        for (std::uint32_t read : wide_)
            if (meet(index_.reads[read], r)) mark(index_.reader[read]);
        // A block over more than 4096 buckets is checked against every read directly, instead of
        // through that many bucket lookups.
        if (FormulaIndex::bucket_count(r) > 4096) {
            for (std::uint32_t read = 0; read < index_.reads.size(); ++read)
                if (!stale_[index_.reader[read]] && meet(index_.reads[read], r)) mark(index_.reader[read]);
            return;
        }
        // Sheets this large were never put in buckets; their reads are all in `wide_`, which was
        // checked above.
        if (r.sheet >= (1u << 20)) return;
        const auto& buckets = index_.buckets;
        for (std::uint32_t rb = r.row0 >> FormulaIndex::ROW_BITS; rb <= r.row1 >> FormulaIndex::ROW_BITS; ++rb) {
            for (std::uint32_t cb = r.col0 >> FormulaIndex::COL_BITS; cb <= r.col1 >> FormulaIndex::COL_BITS; ++cb) {
                const std::uint64_t key = FormulaIndex::key(r.sheet, rb, cb);
                // Read 0 sorts first within a key, so this lands on the key's first entry.
                auto it = std::lower_bound(buckets.begin(), buckets.end(), std::pair<std::uint64_t, std::uint32_t>(key, 0));
                for (; it != buckets.end() && it->first == key; ++it)
                    if (!stale_[index_.reader[it->second]] && meet(index_.reads[it->second], r))
                        mark(index_.reader[it->second]);
            }
        }
    }

    const FormulaIndex& index_;
    std::vector<bool> stale_;
    std::vector<std::uint32_t> wide_;
    std::vector<std::uint32_t> found_;
    std::vector<Rect> pending_;
};

// ---- Dropping results -----------------------------------------------------------------

struct ResultName {
    Namespace::Id ns;
    std::string_view local;
};

// The attributes that hold a cell's stored result and its type; the text:p children are the shown
// result and count as well.
constexpr std::array<ResultName, 8> RESULT_ATTRIBUTES = {{
    {Namespace::Office, "value-type"},
    {Namespace::Office, "value"},
    {Namespace::Office, "date-value"},
    {Namespace::Office, "time-value"},
    {Namespace::Office, "boolean-value"},
    {Namespace::Office, "string-value"},
    {Namespace::Office, "currency"},
    {Namespace::Calcext, "value-type"},
}};

bool is_result_attribute(const xml::XmlAttribute& a) {
    for (const ResultName& r : RESULT_ATTRIBUTES)
        if (a.name().matches(r.ns, r.local)) return true;
    return false;
}

bool is_paragraph(const xml::XmlNode& node) {
    const XmlElement* e = node.as_element();
    return e && e->name().matches(Namespace::Text, "p");
}

// The formula cells within the blocks lose their results; whole elements, since every place
// an element stands for holds the same formula. The rows written are read again.
void drop_results_in(Document& document, std::span<const Rect> blocks) {
    // First rows of the spans written, per sheet; they are refreshed once all blocks are done.
    std::vector<std::vector<std::uint64_t>> rows(document.sheets.size());
    bool dropped = false;
    NameRoles roles;
    for (const Rect& b : blocks) {
        if (b.sheet >= document.sheets.size()) continue;
        const Sheet& sheet = document.sheets[b.sheet];
        const auto& spans = sheet.row_spans;
        // The first span that ends at or after the block's first row.
        auto it = std::upper_bound(spans.begin(), spans.end(), static_cast<std::uint64_t>(b.row0),
                                   [](std::uint64_t row, const RowSpan& s) { return row < s.first_row; });
        // The span before may still cover the block's first row. With spans starting at 0 (10
        // rows) and at 10, and b.row0 = 5, upper_bound gives the span at 10 and this steps back to
        // the one at 0.
        if (it != spans.begin() && last_of(std::prev(it)->first_row, std::prev(it)->repeat) >= b.row0) --it;
        // Every span starting at or before the block's last row may hold some of it.
        for (; it != spans.end() && it->first_row <= b.row1; ++it) {
            const XmlElement* table = table_element(document.content, sheet);
            const XmlElement* row = table ? table->descendant(it->path.indices()) : nullptr;
            if (!row) continue;
            // Read first, so that a row with nothing to drop is not unshared.
            std::vector<std::size_t> cells;
            each_cell(*row, roles, [&](const XmlElement& cell, std::size_t child, std::uint64_t column, const CellFacts& f) {
                // Cells come in column order, so once one starts past the block the rest of the
                // row can be skipped.
                if (column > b.col1) return false;
                // A cell is taken when its run of columns reaches into the block, it has a
                // formula, and it holds a result to drop.
                if (last_of(column, f.columns) >= b.col0 && f.formula && has_stored_result(cell)) cells.push_back(child);
                return true;
            });
            if (cells.empty()) continue;
            // The mutable path goes through office:body, office:spreadsheet and the sheet's table
            // index, and is taken only for rows that have cells to change.
            XmlElement* writable = document.content.find_child_mut(Namespace::Office, "body")
                                       ->find_child_mut(Namespace::Office, "spreadsheet")
                                       ->child_element_mut(sheet.table_index)
                                       ->descendant_mut(it->path.indices());
            // The indices from each_cell are child indices of the row, valid here because no child
            // has been removed.
            for (std::size_t c : cells) drop_stored_result(*writable->child_element_mut(c));
            rows[b.sheet].push_back(it->first_row);
            dropped = true;
        }
    }
    if (!dropped) return;
    // Each sheet's rows are sorted and made unique before refresh. The first refresh that fails
    // stops the loop, and all sheets are rebuilt instead.
    bool refreshed = true;
    for (std::size_t s = 0; s < rows.size() && refreshed; ++s) {
        if (rows[s].empty()) continue;
        std::sort(rows[s].begin(), rows[s].end());
        rows[s].erase(std::unique(rows[s].begin(), rows[s].end()), rows[s].end());
        refreshed = document.refresh_rows(s, rows[s]);
    }
    if (!refreshed) document.rebuild_sheets();
}

// Builds the index when the cache is stale, then returns the cached one; the reference lives as
// long as the cache keeps the index.
const FormulaIndex& current_index(Document& document) {
    index_formulas(document);
    return *document.formula_cache.index;
}

std::vector<Rect> places_of(const FormulaIndex& index, std::span<const std::uint32_t> formulas) {
    std::vector<Rect> places;
    places.reserve(formulas.size());
    for (std::uint32_t f : formulas) places.push_back(index.formulas[f].place);
    return places;
}

// Moves the coordinates [lo, hi] of a block on the shift's axis; false when the block is
// deleted whole.
bool shift_span(std::uint32_t& lo, std::uint32_t& hi, const ReferenceShift& shift) {
    const std::uint64_t b = shift.start;
    const std::uint64_t n = shift.count;
    if (!shift.deletes) {
        if (lo >= b) lo = cut(lo + n);
        if (hi >= b) hi = cut(hi + n);
        return true;
    }
    const std::uint64_t d = last_of(b, n);
    if (lo >= b && hi <= d) return false;
    const auto move = [&](std::uint32_t c, bool low) -> std::uint32_t {
        if (c < b) return c;
        if (c > d) return cut(c - n);
        return low ? cut(b) : cut(b - 1);
    };
    lo = move(lo, true);
    hi = move(hi, false);
    return true;
}

}  // namespace

// ---- Entry points ---------------------------------------------------------------------

bool has_stored_result(const XmlElement& cell) {
    // A result is stored when any result attribute is present or any text:p child is.
    for (const auto& a : cell.attributes())
        if (is_result_attribute(a)) return true;
    for (const auto& node : cell.children())
        if (is_paragraph(node)) return true;
    return false;
}

bool drop_stored_result(XmlElement& cell) {
    if (!has_stored_result(cell)) return false;
    // Each result attribute is removed repeatedly until none is left, so duplicates go too.
    for (const ResultName& r : RESULT_ATTRIBUTES)
        while (xml::remove_attr(cell, Namespace(r.ns), r.local)) {
        }
    const auto children = cell.children();
    // Goes from the back, so erasing a child does not shift the ones still to be checked. The
    // children are read again each time, since erasing changes them.
    for (std::size_t i = children.size(); i-- > 0;)
        if (is_paragraph(cell.children()[i])) cell.erase_children(i, i + 1);
    // A cell left with no children is written self-closing.
    cell.set_self_closing(!cell.has_children());
    return true;
}

KeptFormulas keep_formulas(Document& document) {
    FormulaCache& cache = document.formula_cache;
    KeptFormulas kept;
    // The index is handed out only when the cache was built from the content as it is now. The
    // cache is emptied either way.
    if (cache.index && cache.content.storage_identity() == document.content.storage_identity()) kept.index = cache.index;
    cache = FormulaCache{};
    return kept;
}

void restore_formulas(Document& document, KeptFormulas kept) {
    if (!kept.index) return;
    // Pairs the kept index with the current content, so index_formulas finds it valid.
    document.formula_cache = FormulaCache{std::move(kept.index), document.content};
}

void index_formulas(Document& document) {
    FormulaCache& cache = document.formula_cache;
    // The index is still good while the cached copy shares storage with the document's content.
    if (cache.index && cache.content.storage_identity() == document.content.storage_identity()) return;
    cache.content = xml::XmlElement();
    // The cached copy is emptied before the build and set to the content only after the index is
    // built from it.
    cache.index = build_index(document);
    cache.content = document.content;
}

void drop_stale_results(Document& document, std::span<const CellBlock> changed) {
    if (changed.empty()) return;
    // An empty change list returns at once, before any index is built.
    const FormulaIndex& index = current_index(document);
    if (index.formulas.empty()) return;
    Closure closure(index);
    // Formulas that read every cell are stale with any change, so they are marked before the
    // changed blocks are followed.
    closure.every_cell_read();
    for (const CellBlock& b : changed) closure.changed(rect_of(b));
    const std::vector<std::uint32_t> stale = closure.run();
    if (stale.empty()) return;
    // The copy that names the indexed tree would make every row written here be copied.
    std::shared_ptr<const FormulaIndex> kept = document.formula_cache.index;
    document.formula_cache.content = xml::XmlElement();
    drop_results_in(document, places_of(*kept, stale));
    // Dropping results moves no cell and changes no formula, so the same index is paired again
    // with the written content. `kept` holds the index alive while the cache's copy is empty.
    document.formula_cache.content = document.content;
}

// Gives the places of formulas whose results a shift may change: every unbounded and positional
// formula, each formula with a read on the shifted sheet that the band cuts into, and every
// formula reading any of those. An unknown sheet or a zero count leaves only the first two kinds
// and their readers.
std::vector<CellBlock> results_a_shift_changes(Document& document, const ReferenceShift& shift) {
    const FormulaIndex& index = current_index(document);
    std::vector<CellBlock> blocks;
    if (index.formulas.empty()) return blocks;
    std::optional<std::uint32_t> sheet;
    for (std::uint32_t s = 0; s < document.sheets.size(); ++s)
        if (document.sheets[s].name == shift.sheet) {
            sheet = s;
            break;
        }
    Closure closure(index);
    closure.every_cell_read();
    for (std::uint32_t f : index.positional) closure.mark(f);
    if (sheet && shift.count > 0) {
        const std::uint64_t b = shift.start;
        const std::uint64_t d = last_of(b, shift.count);
        for (std::uint32_t read = 0; read < index.reads.size(); ++read) {
            const Rect& r = index.reads[read];
            if (r.sheet != *sheet || closure.is_stale(index.reader[read])) continue;
            const std::uint32_t lo = shift.axis == Axis::Rows ? r.row0 : r.col0;
            const std::uint32_t hi = shift.axis == Axis::Rows ? r.row1 : r.col1;
            // On delete, any read overlapping the deleted band is touched. On insert, only a read
            // with the insertion point strictly inside it: inserting at row 5 touches a read of
            // 3..7, while a read of 5..7 only moves.
            const bool touched = shift.deletes ? (lo <= d && hi >= b) : (lo < b && hi >= b);
            if (touched) closure.mark(index.reader[read]);
        }
    }
    for (std::uint32_t f : closure.run()) {
        const Rect& p = index.formulas[f].place;
        // Counts are made from the inclusive bounds; the widening to 64 bits keeps a FAR row1 from
        // overflowing the + 1.
        blocks.push_back(CellBlock{p.sheet, p.row0, std::uint64_t{p.row1} - p.row0 + 1, p.col0,
                                   std::uint64_t{p.col1} - p.col0 + 1});
    }
    return blocks;
}

void drop_shifted_results(Document& document, std::span<const CellBlock> before, const ReferenceShift& shift) {
    // The content has changed shape, so the cached index is thrown away.
    document.formula_cache = FormulaCache{};
    std::vector<Rect> blocks;
    blocks.reserve(before.size());
    // The `before` blocks were found before the shift. Those on the shifted sheet are moved to
    // where their cells now stand, and skipped when deleted whole; blocks on other sheets are kept
    // as they were.
    for (const CellBlock& b : before) {
        Rect r = rect_of(b);
        if (r.sheet < document.sheets.size() && document.sheets[r.sheet].name == shift.sheet) {
            const bool kept = shift.axis == Axis::Rows ? shift_span(r.row0, r.row1, shift) : shift_span(r.col0, r.col1, shift);
            if (!kept) continue;
        }
        blocks.push_back(r);
    }
    drop_results_in(document, blocks);
}

}  // namespace zavu::core
