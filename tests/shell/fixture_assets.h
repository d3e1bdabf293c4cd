// The asset table built from tests/fixtures/shell/dist.
#pragma once

#include "shell/assets.h"

namespace orvalo::shell_fixtures {
using shell::AssetTable;
const AssetTable& fixture_assets();
}
