#include "commons/text/parse_int.hpp"

namespace commons::text {

std::string_view ParseIntError::text() const {
    switch (kind) {
        case Kind::Empty: return "cannot parse integer from empty string";
        case Kind::InvalidDigit: return "invalid digit found in string";
        case Kind::PosOverflow: return "number too large to fit in target type";
        case Kind::NegOverflow: return "number too small to fit in target type";
    }
    return "invalid digit found in string";
}

}  // namespace commons::text
