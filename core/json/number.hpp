#pragma once

#include <string>

namespace launcher_core::json {

// The shortest decimal text that reads back to the same double: plain decimal when the decimal
// exponent of the leading digit lies in [-5, 16) (whole values end in ".0"), otherwise scientific
// with a bare exponent ("1e16", "1.8446744073709552e19", "1e-6").
std::string format_double(double value);

}  // namespace launcher_core::json
