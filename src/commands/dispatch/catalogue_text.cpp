#include "commands/dispatch/catalogue_text.h"

#include <array>
#include <variant>

#include "commands/dispatch/named_types.h"

namespace orvalo::commands {

namespace json = core::json;

namespace {

template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

std::string literal_text(const json::Literal& l) {
  return std::visit(Overload{[](std::nullptr_t) -> std::string { return "null"; },
                             [](bool b) -> std::string { return b ? "true" : "false"; },
                             [](std::string_view s) { return "\"" + std::string(s) + "\""; },
                             [](char32_t) -> std::string { return "char"; },
                             [](auto v) { return std::to_string(v); }},
                    l.value);
}

// The doc as its lines, each quoted as it stands: ` Doc: " first" " second"`.
std::string doc_text(std::string_view doc, std::string_view none) {
  if (doc.empty()) return std::string(none);
  std::string out = "Doc:";
  std::size_t start = 0;
  while (true) {
    std::size_t nl = doc.find('\n', start);
    out += " \"";
    out += doc.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    out += '"';
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

void dump_field_set(std::string& out, const json::FieldSet& fields, std::string_view indent) {
  if (fields.kind == json::FieldSet::Kind::Unnamed) {
    for (std::size_t i = 0; i < fields.unnamed.size(); ++i) {
      const auto& f = fields.unnamed[i];
      out += std::string(indent) + "- " + std::to_string(i) + ": `" + (f.shape ? notation_of(*f.shape) : "skipped") +
             "` — " + doc_text(f.doc, "no doc.") + "\n";
    }
    return;
  }
  for (const auto& [key, f] : fields.named) {
    out += std::string(indent) + "- `" + std::string(key) + "`: ";
    out += f.shape ? "`" + notation_of(*f.shape) + "`" : std::string("skipped");
    if (f.optional) out += ", optional";
    if (f.flatten) out += ", flattened";
    out += " — " + doc_text(f.doc, "no doc.") + "\n";
  }
}

}  // namespace

std::string notation_of(const json::TypeShape& shape) {
  return std::visit(
      Overload{
          [](const json::AnyShape&) -> std::string { return "any"; },
          [](const json::UnknownShape&) -> std::string { return "unknown"; },
          [](json::PrimitiveKind k) { return std::string(json::primitive_name(k)); },
          [](const json::Literal& l) { return literal_text(l); },
          [](const json::ListShape& l) {
            std::string s = "list<" + notation_of(*l.element) + ">";
            if (l.length) s += "[" + std::to_string(*l.length) + "]";
            if (l.unique) s += " unique";
            return s;
          },
          [](const json::MapShape& m) { return "map<" + notation_of(*m.key_shape) + ", " + notation_of(*m.value_shape) + ">"; },
          [](const json::NullableShape& n) { return notation_of(*n.inner) + "?"; },
          [](const json::RecordShape& r) { return "record " + std::string(r.name); },
          [](const json::EnumShape& e) { return "enum " + std::string(e.name); },
          [](const json::TupleShape& t) {
            if (t.elements.empty()) return std::string("unit");
            std::string s = "tuple<";
            for (std::size_t i = 0; i < t.elements.size(); ++i) s += (i ? ", " : "") + notation_of(t.elements[i]);
            return s + ">";
          },
          [](const json::TypeReference& r) {
            std::string s = r.name == kChannelTypeName ? "channel" : std::string(r.name);
            if (!r.generics.empty()) {
              s += "<";
              for (std::size_t i = 0; i < r.generics.size(); ++i) s += (i ? ", " : "") + notation_of(*r.generics[i].second);
              s += ">";
            }
            return s;
          },
          [](const json::GenericShape& g) { return std::string(g.name); },
      },
      shape.kind);
}

std::string_view declaring_module(std::string_view location) {
  if (auto colon = location.find(':'); colon != std::string_view::npos) location = location.substr(0, colon);
  const auto slash = location.rfind('/');
  if (slash == std::string_view::npos) return location;
  const std::string_view folder = location.substr(0, slash);
  // Command bodies live in src/commands/ one file per area: the area is the module there.
  if (folder == "src/commands") {
    std::string_view stem = location.substr(0, location.rfind('.'));
    if (!stem.ends_with("/types")) return stem;
  }
  return folder;
}

std::string dump_commands(const std::vector<CommandDescription>& catalogue) {
  std::string out;
  for (const auto& c : catalogue) {
    out += "- `" + std::string(c.name) + "`";
    if (c.is_async) out += " (async)";
    out += ": ";
    if (c.arguments.empty()) {
      out += "no arguments";
    } else {
      out += "arguments ";
      for (std::size_t i = 0; i < c.arguments.size(); ++i)
        out += (i ? ", `" : "`") + std::string(c.arguments[i].name) + "`: `" + notation_of(c.arguments[i].shape) + "`";
    }
    out += "; ";
    if (!c.result) {
      out += "no result";
    } else if (const auto* v = std::get_if<CommandResult::Value>(&c.result->form)) {
      out += "result `" + notation_of(v->shape) + "`";
    } else {
      const auto& e = std::get<CommandResult::OkOrError>(c.result->form);
      out += "result `" + notation_of(e.ok) + "`, error `" + notation_of(e.error) + "`";
    }
    out += ". " + doc_text(c.doc, "No doc.") + "\n";
  }
  return out;
}

std::string dump_types(const json::TypeRegistry& registry, std::string_view skip_module_prefix) {
  std::string out;
  for (const auto& [key, entry] : registry.entries()) {
    if (!entry) {
      out += "- `" + std::string(key.name) + "`: reserved, never described\n";
      continue;
    }
    const std::string_view module = declaring_module(entry->location);
    if (!skip_module_prefix.empty() && module.starts_with(skip_module_prefix)) continue;
    if (const auto* r = std::get_if<json::RecordShape>(&entry->shape.kind)) {
      out += "- `" + std::string(entry->name);
      if (!r->generics.empty()) {
        out += "<";
        for (std::size_t i = 0; i < r->generics.size(); ++i) out += (i ? ", " : "") + std::string(r->generics[i]);
        out += ">";
      }
      out += "`: record, declared in `" + std::string(module) + "`. " + doc_text(entry->doc, "No doc.") + "\n";
      dump_field_set(out, r->fields, "  ");
    } else if (const auto* e = std::get_if<json::EnumShape>(&entry->shape.kind)) {
      out += "- `" + std::string(entry->name) + "`: enum, declared in `" + std::string(module) + "`";
      if (e->tagging.kind == json::EnumTagging::Kind::Internal) out += ", tagged by `" + std::string(e->tagging.tag) + "`";
      out += ". " + doc_text(entry->doc, "No doc.") + "\n";
      for (const auto& [name, v] : e->variants) {
        out += "  - `" + std::string(name) + "`";
        if (v.fields.kind != json::FieldSet::Kind::Unit) out += " with fields";
        out += " — " + doc_text(v.doc, "no doc.") + "\n";
        if (v.fields.kind != json::FieldSet::Kind::Unit) dump_field_set(out, v.fields, "    ");
      }
    }
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// TypeScript

namespace {

bool is_identifier(std::string_view s) {
  if (s.empty() || (s[0] >= '0' && s[0] <= '9')) return false;
  for (char c : s)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$')) return false;
  return true;
}

constexpr std::array<std::string_view, 46> kReserved = {
    "break",  "case",    "catch",   "class",  "const",     "continue", "debugger", "default", "delete", "do",
    "else",   "enum",    "export",  "extends", "false",    "finally",  "for",      "function", "if",    "import",
    "in",     "instanceof", "new",  "null",   "return",    "super",    "switch",   "this",    "throw",  "true",
    "try",    "typeof",  "var",     "void",   "while",     "with",     "as",       "implements", "interface", "let",
    "package", "private", "protected", "public", "static", "yield"};

bool is_reserved(std::string_view s) {
  for (auto r : kReserved)
    if (r == s) return true;
  return s == "arguments" || s == "eval" || s == "await";
}

std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string property_key(std::string_view key) { return is_identifier(key) ? std::string(key) : quoted(key); }

std::string ts_type(const json::TypeShape& shape);

std::string ts_fields(const json::FieldSet& fields, std::string_view tag_line) {
  if (fields.kind == json::FieldSet::Kind::Unnamed) {
    if (fields.unnamed.size() == 1 && fields.unnamed[0].shape) return ts_type(*fields.unnamed[0].shape);
    std::string s = "[";
    for (std::size_t i = 0; i < fields.unnamed.size(); ++i)
      s += (i ? ", " : "") + (fields.unnamed[i].shape ? ts_type(*fields.unnamed[i].shape) : std::string("never"));
    return s + "]";
  }
  std::string s = "{ ";
  s += tag_line;
  for (const auto& [key, f] : fields.named) {
    if (!f.shape) continue;
    // A nullable field may also be missing when read.
    const bool maybe_missing = f.optional || std::holds_alternative<json::NullableShape>(f.shape->kind);
    s += property_key(key) + (maybe_missing ? "?: " : ": ") + ts_type(*f.shape) + "; ";
  }
  if (s == "{ ") return "Record<string, never>";
  s.pop_back();
  return s + " }";
}

std::string ts_type(const json::TypeShape& shape) {
  return std::visit(
      Overload{
          [](const json::AnyShape&) -> std::string { return "unknown"; },
          [](const json::UnknownShape&) -> std::string { return "unknown"; },
          [](json::PrimitiveKind k) -> std::string {
            switch (k) {
              case json::PrimitiveKind::Bool: return "boolean";
              case json::PrimitiveKind::Char:
              case json::PrimitiveKind::String: return "string";
              default: return "number";
            }
          },
          [](const json::Literal& l) { return literal_text(l); },
          [](const json::ListShape& l) {
            std::string e = ts_type(*l.element);
            if (e.find_first_of(" |&") != std::string::npos) e = "(" + e + ")";
            return e + "[]";
          },
          [](const json::MapShape& m) { return "{ [key in " + ts_type(*m.key_shape) + "]?: " + ts_type(*m.value_shape) + " }"; },
          [](const json::NullableShape& n) { return ts_type(*n.inner) + " | null"; },
          [](const json::RecordShape& r) { return ts_fields(r.fields, ""); },
          [](const json::EnumShape&) -> std::string { return "unknown"; },
          [](const json::TupleShape& t) {
            if (t.elements.empty()) return std::string("null");
            std::string s = "[";
            for (std::size_t i = 0; i < t.elements.size(); ++i) s += (i ? ", " : "") + ts_type(t.elements[i]);
            return s + "]";
          },
          [](const json::TypeReference& r) {
            std::string s(r.name);
            if (!r.generics.empty()) {
              s += "<";
              for (std::size_t i = 0; i < r.generics.size(); ++i) s += (i ? ", " : "") + ts_type(*r.generics[i].second);
              s += ">";
            }
            return s;
          },
          [](const json::GenericShape& g) { return std::string(g.name); },
      },
      shape.kind);
}

std::string ts_enum(const json::EnumShape& e) {
  std::string s;
  for (const auto& [name, v] : e.variants) {
    if (v.skip) continue;
    if (!s.empty()) s += " | ";
    switch (e.tagging.kind) {
      case json::EnumTagging::Kind::Internal:
        s += ts_fields(v.fields, std::string(property_key(e.tagging.tag)) + ": " + quoted(name) + "; ");
        break;
      case json::EnumTagging::Kind::Adjacent:
        s += "{ " + property_key(e.tagging.tag) + ": " + quoted(name) +
             (v.fields.kind == json::FieldSet::Kind::Unit ? std::string()
                                                          : "; " + property_key(e.tagging.content) + ": " + ts_fields(v.fields, "")) +
             " }";
        break;
      case json::EnumTagging::Kind::Untagged: s += v.fields.kind == json::FieldSet::Kind::Unit ? "null" : ts_fields(v.fields, ""); break;
      case json::EnumTagging::Kind::External:
        s += v.fields.kind == json::FieldSet::Kind::Unit ? quoted(name) : "{ " + property_key(name) + ": " + ts_fields(v.fields, "") + " }";
        break;
    }
  }
  return s.empty() ? "never" : s;
}

// A JSDoc block from a doc text (each line as it stands after the comment marker).
std::string js_doc(std::string_view doc, std::string_view indent) {
  if (doc.empty()) return {};
  std::string out = std::string(indent) + "/**\n";
  std::size_t start = 0;
  while (true) {
    std::size_t nl = doc.find('\n', start);
    std::string line(doc.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
    for (std::size_t p = 0; (p = line.find("*/", p)) != std::string::npos; p += 3) line.replace(p, 2, "*\\/");
    out += std::string(indent) + " *" + line + "\n";
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out + std::string(indent) + " */\n";
}

std::string camel(std::string_view s) {
  const WireKey k = [&] {
    WireKey w;
    std::size_t i = 0;
    while (i < s.size() && s[i] == '_') ++i;
    bool upper = false;
    for (; i < s.size() && w.size < w.data.size(); ++i) {
      char c = s[i];
      if (c == '_') {
        upper = true;
        continue;
      }
      if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      upper = false;
      w.data[w.size++] = c;
    }
    return w;
  }();
  return std::string(k.view());
}

}  // namespace

std::string binding_function_name(std::string_view command) { return camel(command); }

std::string typescript_bindings(const std::vector<CommandDescription>& catalogue, const json::TypeRegistry& registry) {
  std::string out =
      "// The typed bindings of the command boundary. Generated by orvalo_export_bindings from the\n"
      "// command table; do not edit by hand (the build checks that this file is current).\n"
      "//\n"
      "// Each function sends its arguments under their wire keys through the shell's `invoke`. A\n"
      "// command that can fail rejects with its error text.\n"
      "\n"
      "import { invoke } from \"./ipc\";\n";

  out += "\n// ---- types (registry order)\n";
  for (const auto& [key, entry] : registry.entries()) {
    if (!entry) continue;
    out += "\n" + js_doc(entry->doc, "");
    std::string name(entry->name);
    if (const auto* r = std::get_if<json::RecordShape>(&entry->shape.kind)) {
      if (!r->generics.empty()) {
        name += "<";
        for (std::size_t i = 0; i < r->generics.size(); ++i) name += (i ? ", " : "") + std::string(r->generics[i]);
        name += ">";
      }
      if (r->fields.kind == json::FieldSet::Kind::Named) {
        out += "export type " + name + " = {\n";
        for (const auto& [fkey, f] : r->fields.named) {
          if (!f.shape) continue;
          const bool maybe_missing = f.optional || std::holds_alternative<json::NullableShape>(f.shape->kind);
          out += js_doc(f.doc, "  ");
          out += "  " + property_key(fkey) + (maybe_missing ? "?: " : ": ") + ts_type(*f.shape) + ";\n";
        }
        out += "};\n";
      } else {
        out += "export type " + name + " = " + ts_fields(r->fields, "") + ";\n";
      }
    } else if (const auto* e = std::get_if<json::EnumShape>(&entry->shape.kind)) {
      out += "export type " + name + " = " + ts_enum(*e) + ";\n";
    }
  }

  out += "\n// ---- commands (catalogue order)\n";
  for (const auto& c : catalogue) {
    std::string result = "void";
    if (c.result) {
      if (const auto* v = std::get_if<CommandResult::Value>(&c.result->form)) result = ts_type(v->shape);
      else result = ts_type(std::get<CommandResult::OkOrError>(c.result->form).ok);
    }
    std::string params, args;
    for (const auto& a : c.arguments) {
      const std::string key = camel(a.name);
      const std::string local = is_reserved(key) ? key + "_" : key;
      const bool nullable = std::holds_alternative<json::NullableShape>(a.shape.kind);
      if (!params.empty()) params += ", ";
      params += local + ": " + ts_type(a.shape);
      (void)nullable;
      if (!args.empty()) args += ", ";
      args += local == key ? key : key + ": " + local;
    }
    out += "\n" + js_doc(c.doc, "");
    out += "export function " + binding_function_name(c.name) + "(" + params + "): Promise<" + result + "> {\n";
    out += "  return invoke<" + (result == "void" ? std::string("null") : result) + ">(" + quoted(c.name) +
           (args.empty() ? std::string() : ", { " + args + " }") + ")" + (result == "void" ? ".then(() => undefined)" : "") +
           ";\n}\n";
  }
  return out;
}

}  // namespace orvalo::commands
