#include "speech_engines/src/engines/loaded_engine.h"

namespace orvalo::speech_engines {

void drop_loaded_engine(LoadedEngine& engine) {
  std::visit(
      [](auto& e) {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, WhisperEngine>) e.unload();
        else if constexpr (std::is_same_v<T, parakeet::ParakeetEngine>) e.unload_model();
        else e.unload();
      },
      engine);
}

}  // namespace orvalo::speech_engines
