/*
 * Adapts the model manager to the small catalogue interface that transcription reads: every call
 * is passed on to the shared manager, and nothing is cached here.
 */
#include "managers/transcription/model_catalog.h"

namespace orvalo::managers::transcription {
namespace {

class ManagerCatalog final : public ModelCatalog {
 public:
  explicit ManagerCatalog(std::shared_ptr<const model::ModelManager> manager) : manager_(std::move(manager)) {}
  std::optional<CatalogModel> get_model_info(std::string_view model_id) const override {
    auto info = manager_->get_model_info(model_id);
    if (!info) return std::nullopt;
    // The fields are filled by position, so this order must match the declaration of CatalogModel;
    // two swapped bools would still compile.
    return CatalogModel{info->id,           info->name,          info->filename,      info->engine_type,
                        info->is_directory, info->is_downloaded, info->is_downloading};
  }
  std::filesystem::path models_dir() const override { return manager_->models_dir(); }

 private:
  std::shared_ptr<const model::ModelManager> manager_;
};

}  // namespace

std::shared_ptr<const ModelCatalog> as_transcription_catalog(std::shared_ptr<const model::ModelManager> manager) {
  return std::make_shared<ManagerCatalog>(std::move(manager));
}

}  // namespace orvalo::managers::transcription
