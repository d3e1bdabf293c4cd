// The model manager as the transcription manager's catalogue: each lookup reads the model
// manager's entry at call time, so downloads and deletions are seen at once. Safe from any thread.
#pragma once

#include <memory>

#include "managers/model/manager.h"
#include "managers/transcription/seams.h"

namespace orvalo::managers::transcription {

// The catalogue over `manager` (shared; the catalogue keeps it alive).
std::shared_ptr<const ModelCatalog> as_transcription_catalog(std::shared_ptr<const model::ModelManager> manager);

}  // namespace orvalo::managers::transcription
