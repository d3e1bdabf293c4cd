// A generated Granola CSV export of the size users send: one row per meeting with a title, a date,
// a Markdown summary of 200 list lines and notes (about 100 MiB, 20,000 rows).
#pragma once

#include <string>

inline std::string granola_export_csv() {
  std::string csv = "document_id,title,created_at,summary,notes\n";
  for (int row = 0; csv.size() < (100u << 20); ++row) {
    csv += "doc-" + std::to_string(row) + ",Weekly sync " + std::to_string(row % 500) + ",2024-03-05T10:30:00Z,";
    csv += "\"# Decisions\n- ship the importer " + std::to_string(row % 13) + "\n- review the bounds\n## Actions\n";
    for (int k = 0; k < 200; ++k) {
      csv += "- point " + std::to_string(k % 5) + " of the list " +
             std::to_string(k < 6 ? (row * 7919 + k * 104729) % 100000 : k % 5) + "\n";
    }
    csv += "\",\"## My notes\nremember the numbers " + std::to_string(row % 7) + "\nand the names\"\n";
  }
  return csv;
}
