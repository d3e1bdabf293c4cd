// The one compiled copy of the JSON library's templates that cmake/json_instantiations.h declares.
#include "cmake/json_instantiations.h"

ORVALO_JSON_INSTANTIATIONS()
