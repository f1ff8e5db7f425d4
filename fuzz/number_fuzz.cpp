// Typed numbers: the parser and the range check behind every entry field.

#include <cmath>
#include <cstdint>
#include <string>

#include "analysis_core.h"
#include "contract.h"
#include "text_forms.h"

// Runs one input text through parse_number, to_number and analysis_core::number and requires the
// three to agree. The optional from parse_number is the reference: the throwing forms must fail
// exactly when it is empty or, for the range check, out of bounds. Other exception types are not
// caught here.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(fuzz::text_of(data, size));
    const std::optional<double> parsed = text_forms::parse_number(text);

    bool malformed = false;
    double converted = 0;
    try {
        converted = text_forms::to_number(text);
    } catch (const errors::MalformedDataError& e) {
        fuzz::require(*e.what() != '\0', "a malformed number without a message");
        malformed = true;
    }
    fuzz::require(malformed == !parsed, "to_number and parse_number disagree on whether it is a number");
    if (parsed) {
        const double x = *parsed;
        // NaN compares unequal even to itself, so it needs its own test; == also lets 0 and -0
        // match.
        fuzz::require(std::isnan(x) ? std::isnan(converted) : converted == x, "to_number and parse_number differ");
        // The shortest text of a number reads back as the same number.
        if (std::isfinite(x)) {
            const std::optional<double> again = text_forms::parse_number(text_forms::shortest(x));
            fuzz::require(again && *again == x, "the shortest text does not read back");
        }
    }

    // Three outcomes are allowed: "12" returns 12, "301" raises the range error, and unparsable
    // text raises the malformed-data error.
    try {
        const double x = analysis_core::number(text, 0, 300, "Wind speed");
        fuzz::require(parsed && std::isfinite(x) && x >= 0 && x <= 300 && x == *parsed, "a number outside its range");
    } catch (const errors::InvalidValueError& e) {
        // A parsed NaN or infinity must also end here, since the other two outcomes exclude it.
        fuzz::require(parsed && e.what() == analysis_core::range_message("Wind speed", 0, 300),
                      "a range error for no number, or with another text");
    } catch (const errors::MalformedDataError& e) {
        fuzz::require(!parsed && *e.what() != '\0', "a malformed-data error for a number");
    }
    return 0;
}
