/*
 * Holds the tray menu texts and finds the set that fits a language code. The first lookup builds
 * the table by laying each row of translations over a full copy of the English labels, so a field
 * without a translation still has text. tray_labels then tries the whole code, the base code and
 * finally English, and returns a copy that the caller may change freely.
 */
#include "tray_i18n/labels.h"

#include <stdexcept>

namespace orvalo::tray {
namespace {

// The seven translated texts of one language.
struct Translation {
  // The rows are filled by position, so the order of these fields must match the order of the
  // texts in every row. All are plain string pointers, and two swapped texts would still compile.
  // The code becomes the table key and is matched exactly, including case.
  const char* code;
  const char* cancel;
  const char* check_updates;
  const char* copy_last_transcript;
  const char* quit;
  const char* record_meeting;
  const char* settings;
  // A row that is one text short would leave this pointer null, which must not be assigned to a
  // std::string when the table is built.
  const char* unload_model;
};

// The Arabic texts are stored in logical order, with the three full stops first.
constexpr Translation kTranslations[] = {
    {"ar", "إلغاء", "...التحقق من وجود تحديثات", "نسخ آخر نص تم تفريغه", "إنهاء", "تسجيل اجتماع", "...الإعدادات",
     "تفريغ النموذج"},
    {"cs", "Zrušit", "Zkontrolovat aktualizace...", "Zkopírovat poslední přepis", "Ukončit", "Nahrát schůzku",
     "Nastavení...", "Uvolnit model"},
    {"de", "Abbrechen", "Nach Updates suchen...", "Letzte Transkription kopieren", "Beenden", "Meeting aufnehmen",
     "Einstellungen...", "Modell entladen"},
    {"es", "Cancelar", "Buscar actualizaciones...", "Copiar la última transcripción", "Salir", "Grabar reunión",
     "Configuración...", "Descargar modelo"},
    {"fr", "Annuler", "Rechercher des mises à jour...", "Copier la dernière transcription", "Quitter",
     "Enregistrer la réunion", "Paramètres...", "Décharger le modèle"},
    {"it", "Annulla", "Verifica aggiornamenti...", "Copia l'ultima trascrizione", "Esci", "Registra riunione",
     "Impostazioni...", "Scarica modello"},
    {"ja", "キャンセル", "アップデートを確認...", "最新の文字起こしをコピー", "終了", "会議を録音", "設定...",
     "モデルをアンロード"},
    {"ko", "취소", "업데이트 확인...", "마지막 녹음 내용 복사", "종료", "회의 녹음", "설정...", "모델 언로드"},
    {"pl", "Anuluj", "Sprawdź aktualizacje...", "Kopiuj ostatnią transkrypcję", "Zamknij", "Nagraj spotkanie",
     "Ustawienia...", "Zwolnij model"},
    {"pt", "Cancelar", "Verificar Atualizações...", "Copiar última transcrição", "Sair", "Gravar reunião",
     "Configurações...", "Descarregar modelo"},
    {"ru", "Отмена", "Проверить обновления...", "Скопировать последнюю транскрипцию", "Выход", "Записать встречу",
     "Настройки...", "Выгрузить модель"},
    {"tr", "İptal", "Güncellemeleri Kontrol Et...", "Son transkripti kopyala", "Çıkış", "Toplantıyı kaydet",
     "Ayarlar...", "Modeli boşalt"},
    {"uk", "Скасувати", "Перевірити оновлення...", "Скопіювати останню транскрипцію", "Вийти", "Записати зустріч",
     "Налаштування...", "Вивантажити модель"},
    {"vi", "Hủy", "Kiểm tra cập nhật...", "Sao chép bản chép lời mới nhất", "Thoát", "Ghi âm cuộc họp", "Cài đặt...",
     "Dỡ mô hình"},
    {"zh", "取消", "检查更新...", "复制最新转录", "退出", "录制会议", "设置...", "卸载模型"},
    {"zh-TW", "取消", "檢查更新...", "複製最新轉錄", "結束", "錄製會議", "設定...", "卸載模型"},
};

}  // namespace

TrayLabels english_tray_labels() {
  TrayLabels l;
  l.auto_detect = "Auto Detect";
  l.cancel = "Cancel";
  l.check_updates = "Check for Updates...";
  l.copy_last_transcript = "Copy Last Transcript";
  l.dictation_language = "Spoken language";
  l.join_meeting = "Join Meeting";
  l.more_languages = "More languages...";
  // The duration texts below are meant to go into the marker here: 1 hour and 5 minutes gives "1h
  // 5m", and then "in 1h 5m".
  l.next_meeting_soon = "in {{t}}";
  l.duration_hours_minutes = "{{h}}h {{m}}m";
  l.duration_minutes = "{{m}}m";
  l.duration_seconds = "{{s}}s";
  l.next_meeting_later = "in {{t}}";
  l.next_meeting_in_progress = "in progress";
  l.next_meeting_time_left = "{{t}} left";
  l.quit = "Quit";
  l.record_meeting = "Record meeting";
  l.settings = "Settings...";
  l.show_last_transcript = "Show Last Transcript";
  l.show_next_meeting = "Show next meeting";
  l.skip_meeting = "Skip this event";
  l.unload_model = "Unload Model";
  return l;
}

// The language initialises a function-local static once even when threads race to it, so the
// returned reference stays valid and needs no lock. The transparent comparison std::less<> lets
// tray_labels search with a string_view without building a string.
const std::map<std::string, TrayLabels, std::less<>>& build_tray_label_table() {
  static const std::map<std::string, TrayLabels, std::less<>> table = [] {
    std::map<std::string, TrayLabels, std::less<>> t;
    t.emplace("en", english_tray_labels());
    for (const auto& tr : kTranslations) {
      TrayLabels l = english_tray_labels();
      l.cancel = tr.cancel;
      l.check_updates = tr.check_updates;
      l.copy_last_transcript = tr.copy_last_transcript;
      l.quit = tr.quit;
      l.record_meeting = tr.record_meeting;
      l.settings = tr.settings;
      l.unload_model = tr.unload_model;
      // emplace keeps an existing entry, so a second row with the same code would be ignored
      // without an error.
      t.emplace(tr.code, std::move(l));
    }
    return t;
  }();
  return table;
}

TrayLabels tray_labels(std::optional<std::string_view> language) {
  const auto& table = build_tray_label_table();
  const auto english = [&]() -> TrayLabels {
    auto en = table.find("en");
    if (en == table.end()) throw std::logic_error("English translations must exist");
    return en->second;
  };
  if (!language) return english();
  // The whole code must be tried first: "zh-TW" has a row of its own, and cutting it to "zh"
  // straight away would give the other Chinese texts. "zh-CN" has none and goes on to "zh".
  if (auto whole = table.find(*language); whole != table.end()) return whole->second;
  // Without a separator the search gives npos and substr keeps the whole code, so an unknown "xx"
  // misses a second time and ends in English.
  const std::string_view base = language->substr(0, language->find_first_of("-_"));
  if (auto found = table.find(base); found != table.end()) return found->second;
  return english();
}

}  // namespace orvalo::tray
