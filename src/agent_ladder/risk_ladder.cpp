#include "agent_ladder/risk_ladder.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

namespace orvalo::agent_ladder {
namespace {

using Words = std::span<const std::string>;
using Views = std::span<const std::string_view>;

constexpr std::array<std::string_view, 25> kWrappers = {
    "sh",   "env",  "zsh",  "npx",  "sudo",  "doas",  "time",  "nice",    "exec",    "eval",      "bash",
    "dash", "fish", "bunx", "pnpx", "nohup", "xargs", "watch", "timeout", "command", "caffeinate",
    "ksh",  "busybox", "toybox", "setsid"};

// Programs that run the code they read from standard input when given no script.
constexpr std::array<std::string_view, 9> kShells = {"sh", "bash", "zsh", "dash", "fish", "ksh", "csh", "tcsh", "ash"};

// Flags with which an interpreter takes its program from the command line itself.
constexpr std::array<std::string_view, 7> kInlineCodeFlags = {"-c", "-e", "-E", "-p", "--eval", "--print",
                                                              "--command"};

constexpr std::array<std::string_view, 23> kAlwaysRisky = {
    "nc",   "rm",    "dd",    "ssh",   "scp",    "ftp",    "srm",    "mail",     "mutt",      "sftp",        "ncat",
    "mailx", "msmtp", "shred", "telnet", "netcat", "unlink", "sendmail", "fastlane", "osascript", "remove-item",
    "send-mailmessage", "truncate"};

// Programs that wipe a disk or a partition ("mkfs.ext4", "mkfs.vfat" and the like by their prefix).
constexpr auto kDiskWipers = std::to_array<std::string_view>({"mke2fs", "mkswap", "wipefs", "blkdiscard"});

// Files read, or folders whose files are run, when a user logs in, a shell or a session starts, or
// a login over the network is let in, relative to a home folder; an entry ending in "/" is a folder
// (everything in it, and the folder itself).
constexpr auto kHomeStartUpFiles = std::to_array<std::string_view>({
    ".bashrc",        ".bash_profile",  ".bash_login",   ".bash_logout",   ".bash_aliases",
    ".profile",       ".zshrc",         ".zshenv",       ".zprofile",      ".zlogin",
    ".zlogout",       ".kshrc",         ".mkshrc",       ".cshrc",         ".tcshrc",
    ".login",         ".logout",        ".xprofile",     ".xinitrc",       ".xsession",
    ".xsessionrc",    ".pam_environment", ".config/fish/config.fish", ".config/fish/conf.d/",
    ".config/autostart/", ".config/environment.d/", ".config/systemd/user/", ".config/plasma-workspace/env/",
    "Library/LaunchAgents/", ".ssh/authorized_keys", ".ssh/authorized_keys2", ".ssh/rc", ".ssh/environment",
    ".local/share/systemd/user/"});

// The same for the whole system, relative to "/".
constexpr auto kSystemStartUpFiles = std::to_array<std::string_view>({
    "etc/profile",      "etc/profile.d/",    "etc/bash.bashrc",   "etc/bashrc",        "etc/zshrc",
    "etc/zshenv",       "etc/zprofile",      "etc/zlogin",        "etc/zsh/",          "etc/environment",
    "etc/environment.d/", "etc/rc.local",    "etc/sudoers",       "etc/sudoers.d/",    "etc/ld.so.preload",
    "etc/crontab",      "etc/cron.d/",       "etc/cron.hourly/",  "etc/cron.daily/",   "etc/cron.weekly/",
    "etc/cron.monthly/", "var/spool/cron/",  "etc/xdg/autostart/", "etc/systemd/",     "usr/lib/systemd/",
    "lib/systemd/",     "etc/init.d/",       "Library/LaunchAgents/", "Library/LaunchDaemons/"});

constexpr std::array<std::string_view, 11> kInterpreters = {"node", "deno",    "ruby", "perl",   "python",
                                                            "python3", "php", "tsx",  "ts-node", "python2", "lua"};

constexpr std::array<std::string_view, 7> kRiskyNameVerbs = {"deploy", "publish", "release", "ship",
                                                             "upload", "submit",  "send"};

struct SubcommandRule {
  std::string_view program;
  std::vector<std::string_view> words;
};

const std::vector<SubcommandRule>& subcommand_rules() {
  static const std::vector<SubcommandRule> rules = {
      {"cargo", {"publish", "yank", "owner"}},
      {"twine", {"upload"}},
      {"gem", {"push", "yank", "owner"}},
      {"pod", {"trunk"}},
      {"poetry", {"publish"}},
      {"uv", {"publish"}},
      {"flutter", {"publish"}},
      {"dart", {"publish"}},
      {"mvn", {"deploy"}},
      {"gradle", {"publish"}},
      {"gradlew", {"publish"}},
      {"docker", {"push"}},
      {"podman", {"push"}},
      {"netlify", {"deploy"}},
      {"firebase", {"deploy"}},
      {"fly", {"deploy", "secrets"}},
      {"flyctl", {"deploy", "secrets"}},
      {"eas", {"submit", "update"}},
      {"wrangler",
       {"deploy", "publish", "delete", "rollback", "put", "create", "bulk", "apply", "execute", "upload", "send"}},
      {"supabase", {"push", "deploy", "delete", "set", "unset"}},
      {"terraform", {"apply", "destroy", "import"}},
      {"tofu", {"apply", "destroy", "import"}},
      {"pulumi", {"up", "destroy"}},
      {"kubectl",
       {"apply", "create", "delete", "replace", "patch", "scale", "rollout", "edit", "set", "drain", "run", "exec"}},
      {"helm", {"install", "upgrade", "uninstall", "rollback", "push"}},
      {"gcloud", {"deploy", "delete", "create", "update", "submit", "publish"}},
      {"xcrun", {"altool", "submit"}},
      {"stripe",
       {"post", "delete", "create", "update", "cancel", "capture", "pay", "refund", "confirm", "finalize", "void",
        "send", "trigger", "approve"}},
      {"npm", {"publish", "unpublish", "deprecate", "dist-tag", "owner", "access"}},
      {"pnpm", {"publish", "unpublish", "deprecate", "dist-tag", "owner", "access"}},
      {"yarn", {"publish"}},
      {"bun", {"publish"}},
  };
  return rules;
}

constexpr std::array<std::string_view, 29> kGhWriteVerbs = {
    "create", "merge", "close",  "reopen", "comment", "review",    "edit",   "delete", "upload", "ready",
    "lock",   "unlock", "transfer", "pin", "unpin",   "archive",   "unarchive", "rename", "fork", "sync",
    "set",    "rerun", "cancel", "run",    "enable",  "disable",   "develop", "add",   "remove"};

constexpr std::array<std::string_view, 37> kAwsWriteVerbs = {
    "create",   "delete",     "put",       "update",    "send",     "publish",      "invoke", "start",
    "stop",     "terminate",  "run",       "attach",    "detach",   "modify",       "reboot", "reset",
    "restore",  "upload",     "copy",      "import",    "register", "deregister",   "associate",
    "disassociate", "cancel", "enable",    "disable",   "tag",      "untag",        "deploy", "execute",
    "purchase", "accept",     "reject",    "grant",     "revoke",   "set"};

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& list, std::string_view word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool is_positional(std::string_view word) { return word.empty() || word.front() != '-'; }

std::vector<std::string_view> positionals_of(Words args) {
  std::vector<std::string_view> out;
  for (const auto& a : args)
    if (is_positional(a)) out.push_back(a);
  return out;
}

bool is_name_char(char c, bool first) {
  if (c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return !first && c >= '0' && c <= '9';
}

// NAME=value: the first "=" is not the first character and what stands before it is a name.
bool is_assignment(std::string_view word) {
  const auto eq = word.find('=');
  if (eq == std::string_view::npos || eq == 0) return false;
  for (std::size_t i = 0; i < eq; ++i)
    if (!is_name_char(word[i], i == 0)) return false;
  return true;
}

std::string base_name(std::string_view program) {
  // The last '/' or '\\' by one pass from the end (find_last_of searches its set anew for every
  // character, and every word of a command comes here).
  std::size_t start = program.size();
  while (start > 0 && program[start - 1] != '/' && program[start - 1] != '\\') --start;
  std::string base = ascii_lower(program.substr(start));
  if (base.ends_with(".exe")) base.resize(base.size() - 4);
  return base;
}

// "-X METHOD" / "--method METHOD" style: `flag` followed by an unsafe method (not as the last word).
bool flag_followed_by_unsafe(Words args, std::size_t i, std::initializer_list<std::string_view> flags) {
  if (std::find(flags.begin(), flags.end(), std::string_view(args[i])) == flags.end()) return false;
  return i + 1 < args.size() && !is_safe_http_method(args[i + 1]);
}

// A path's components without empty and "." ones, "name/.." folded away; leading ".." stay
// (dropped for an absolute path: "/.." is "/").
struct PathParts {
  bool absolute = false;
  std::vector<std::string_view> parts;
};

PathParts path_parts(std::string_view path) {
  PathParts out{path.starts_with('/'), {}};
  std::size_t i = 0;
  while (i <= path.size()) {
    std::size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(i, end - i);
    if (part.empty() || part == ".") {
      // nothing
    } else if (part == "..") {
      if (!out.parts.empty() && out.parts.back() != "..") out.parts.pop_back();
      else if (!out.absolute) out.parts.push_back(part);
    } else {
      out.parts.push_back(part);
    }
    i = end + 1;
  }
  return out;
}

std::string joined(std::span<const std::string_view> parts) {
  std::string out;
  for (auto part : parts) {
    if (!out.empty()) out += '/';
    out += part;
  }
  return out;
}

template <std::size_t N>
bool names_an_entry(const std::array<std::string_view, N>& table, std::string_view rest) {
  for (std::string_view entry : table) {
    if (entry.ends_with('/')) {
      if (rest.starts_with(entry) || rest == entry.substr(0, entry.size() - 1)) return true;
    } else if (rest == entry) {
      return true;
    }
  }
  return false;
}

// Whether `path`, spelled as a shell command may spell it (quotes already gone), may name a
// start-up or login file. A relative path counts from the home folder, since the working folder
// may be the home folder or lie below it ("../.bashrc").
bool is_start_up_file(std::string_view path) {
  const PathParts p = path_parts(path);
  if (p.parts.empty()) return false;
  const std::span<const std::string_view> parts(p.parts);
  if (p.absolute) {
    if (names_an_entry(kSystemStartUpFiles, joined(parts))) return true;
    std::size_t home = 0;
    if (parts[0] == "root") home = 1;
    else if (parts.size() >= 2 && (parts[0] == "home" || parts[0] == "Users")) home = 2;
    return home != 0 && names_an_entry(kHomeStartUpFiles, joined(parts.subspan(home)));
  }
  const std::string_view first = parts[0];
  if (first == "$XDG_CONFIG_HOME" || first == "${XDG_CONFIG_HOME}")
    return names_an_entry(kHomeStartUpFiles, ".config/" + joined(parts.subspan(1)));
  std::size_t from = 0;
  if (first.starts_with('~') || first == "$HOME" || first == "${HOME}") from = 1;
  else
    while (from < parts.size() && parts[from] == "..") ++from;
  return names_an_entry(kHomeStartUpFiles, joined(parts.subspan(from)));
}

std::string_view last_component(std::string_view path) {
  while (path.ends_with('/')) path.remove_suffix(1);
  const auto cut = path.rfind('/');
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

// A redirection of output into a start-up file: "> ~/.bashrc", ">>~/.profile", "x>>.zshrc",
// "&>> ~/.profile", ">| ~/.bashrc".
bool redirects_into_start_up_file(Words words) {
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string_view w = words[i];
    for (std::size_t at = w.find('>'); at != std::string_view::npos; at = w.find('>', at)) {
      std::size_t end = at;
      while (end < w.size() && (w[end] == '>' || w[end] == '|' || w[end] == '&')) ++end;
      const std::string_view target = end < w.size() ? w.substr(end)
                                      : i + 1 < words.size() ? std::string_view(words[i + 1])
                                                             : std::string_view();
      if (is_start_up_file(target)) return true;
      at = end;
    }
  }
  return false;
}

// cp, mv, install, ln and rsync onto a start-up file: the destination (the last positional, or
// each source's name in a -t folder, or in the destination taken as a folder); mv also takes the
// sources away.
bool copies_onto_start_up_file(std::string_view base, Words args) {
  if (base != "cp" && base != "mv" && base != "install" && base != "ln" && base != "rsync") return false;
  const bool has_target_flag = base != "rsync";  // rsync's -t keeps times
  std::vector<std::string_view> positionals;
  std::optional<std::string_view> folder;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view a = args[i];
    if (has_target_flag && (a == "-t" || a == "--target-directory")) {
      if (i + 1 < args.size()) folder = args[i + 1];
      ++i;
    } else if (base == "install" && (a == "-m" || a == "--mode" || a == "-o" || a == "--owner" || a == "-g" ||
                                     a == "--group")) {
      ++i;  // the option's value is no file
    } else if (has_target_flag && a.starts_with("--target-directory=")) {
      folder = a.substr(19);
    } else if (has_target_flag && a.size() > 2 && a.starts_with("-t")) {
      folder = a.substr(2);
    } else if (is_positional(a)) {
      positionals.push_back(a);
    }
  }
  if (base == "mv" && std::any_of(positionals.begin(), positionals.end(), is_start_up_file)) return true;
  const auto into = [](std::string_view dir, std::string_view source) {
    return is_start_up_file(std::string(dir) + "/" + std::string(last_component(source)));
  };
  if (folder) return std::any_of(positionals.begin(), positionals.end(), [&](auto s) { return into(*folder, s); });
  if (positionals.size() < 2) return false;
  const std::string_view destination = positionals.back();
  if (is_start_up_file(destination)) return true;
  return std::any_of(positionals.begin(), positionals.end() - 1, [&](auto s) { return into(destination, s); });
}

// A mode that sets the set-user-ID or the set-group-ID bit: octal with either bit in its fourth
// digit from the right ("4755", "2711", "06755"), or a symbolic mode whose "+" or "=" adds "s"
// ("u+s", "+s", "g=rxs", "u=rwx,g+s").
bool sets_id_bit(std::string_view mode) {
  if (mode.empty()) return false;
  if (mode.find_first_not_of("01234567") == std::string_view::npos)
    return mode.size() >= 4 && ((mode[mode.size() - 4] - '0') & 6) != 0;
  bool adds_s = false;
  std::size_t i = 0;
  while (i <= mode.size()) {
    while (i < mode.size() && std::string_view("ugoa").find(mode[i]) != std::string_view::npos) ++i;
    if (i >= mode.size() || std::string_view("+-=").find(mode[i]) == std::string_view::npos) return false;
    while (i < mode.size() && std::string_view("+-=").find(mode[i]) != std::string_view::npos) {
      const bool adds = mode[i] != '-';
      ++i;
      while (i < mode.size() && std::string_view("rwxXstugo").find(mode[i]) != std::string_view::npos) {
        if (adds && mode[i] == 's') adds_s = true;
        ++i;
      }
    }
    if (i == mode.size()) break;
    if (mode[i] != ',') return false;
    ++i;
  }
  return adds_s;
}

bool install_sets_id_bit(Words args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view a = args[i];
    if ((a == "-m" || a == "--mode") && i + 1 < args.size() && sets_id_bit(args[i + 1])) return true;
    if (a.starts_with("--mode=") && sets_id_bit(a.substr(7))) return true;
    if (a.size() > 2 && a.starts_with("-m") && sets_id_bit(a.substr(2))) return true;
  }
  return false;
}

// Judges every tail of one simple command at most once: entry i answers for words[i..].
class SegmentJudge {
 public:
  explicit SegmentJudge(Words words) : words_(words), risky_(words.size()), any_(words.size() + 1) {}

  bool risky_from(std::size_t start) { return judge(start); }

  // Whether any tail starting at `from` or later is risky.
  bool any_tail_from(std::size_t from) {
    if (from >= words_.size()) return false;
    // Filled backwards from the end, so that each entry only looks at entries already known.
    while (filled_down_to_ > from) {
      const std::size_t i = filled_down_to_ - 1;
      any_[i] = (judge(i) || any_[i + 1] == 1) ? 1 : 0;
      filled_down_to_ = i;
    }
    return any_[from] == 1;
  }

 private:
  bool judge(std::size_t start) {
    if (risky_[start] != 0) return risky_[start] == 1;
    const bool risky = evaluate(start);
    risky_[start] = risky ? 1 : 2;
    return risky;
  }

  bool evaluate(std::size_t start) {
    std::size_t prog = start;
    while (prog < words_.size() && is_assignment(words_[prog])) ++prog;
    if (prog >= words_.size()) return false;
    // A program named by a variable or a substitution ($VAR, ${VAR}, "$(" leaves "$" in place):
    // which program runs cannot be read from the text.
    if (words_[prog].find('$') != std::string::npos) return true;
    const std::string base = base_name(words_[prog]);
    const Words args = words_.subspan(prog + 1);

    if (one_of(kWrappers, base)) return any_tail_from(prog + 1);
    if (one_of(kAlwaysRisky, base)) return true;
    if (base.starts_with("mkfs") || one_of(kDiskWipers, base) || base == "setcap") return true;
    if (base == "tee" && std::any_of(args.begin(), args.end(), [](const std::string& a) {
          return is_positional(a) && is_start_up_file(a);
        }))
      return true;
    if (copies_onto_start_up_file(base, args)) return true;
    if (base == "install" && install_sets_id_bit(args)) return true;
    if (base == "find") return find_is_risky(prog + 1);
    if (base == "crontab")
      return std::none_of(args.begin(), args.end(), [](const std::string& a) { return a == "-l"; });
    if ((base == "sed" || base == "perl") && edits_in_place(args) && names_a_path_outside(base, args)) return true;
    if (base == "chmod" || base == "chown" || base == "chgrp") return permission_change_is_risky(base, args);
    if ((one_of(kInterpreters, base) || base == "bun") && takes_inline_code(base, args)) return true;

    // Most tails of a long chain are unknown programs: their positionals are never gathered.
    static constexpr std::array<std::string_view, 23> kNeedPositionals = {
        "gh", "aws", "rsync", "vercel", "vc", "eas", "shortcuts", "make", "just", "task", "npm", "pnpm",
        "yarn", "bun", "node", "deno", "ruby", "perl", "python", "python3", "php", "tsx", "ts-node"};
    const SubcommandRule* rule = nullptr;
    for (const auto& r : subcommand_rules())
      if (r.program == base) rule = &r;
    if (rule == nullptr && !one_of(kNeedPositionals, base)) {
      if (base == "curl") return curl_is_risky(args);
      if (base == "wget") return wget_is_risky(args);
      if (base == "http" || base == "https" || base == "xh" || base == "xhs") return httpie_is_risky(args);
      if (base == "iwr" || base == "irm" || base == "invoke-webrequest" || base == "invoke-restmethod")
        return powershell_web_is_risky(args);
      if (base == "git") return git_is_risky(args);
      return has_risky_verb(base);
    }
    const auto positionals = positionals_of(args);
    if (rule != nullptr)
      for (auto p : positionals)
        if (std::find(rule->words.begin(), rule->words.end(), p) != rule->words.end()) return true;

    if (base == "curl") return curl_is_risky(args);
    if (base == "wget") return wget_is_risky(args);
    if (base == "http" || base == "https" || base == "xh" || base == "xhs") return httpie_is_risky(args);
    if (base == "iwr" || base == "irm" || base == "invoke-webrequest" || base == "invoke-restmethod")
      return powershell_web_is_risky(args);
    if (base == "git") return git_is_risky(args);
    if (base == "gh") return gh_is_risky(positionals, args);
    if (base == "aws") return aws_is_risky(positionals);
    if (base == "rsync") return rsync_is_remote(positionals);
    if (base == "vercel" || base == "vc") return vercel_is_risky(positionals);
    if (base == "eas") return !positionals.empty() && positionals[0] == "build" && !has_local_flag(args);
    if (base == "shortcuts") return !positionals.empty() && positionals[0] == "run";
    if (base == "make" || base == "just" || base == "task")
      return std::any_of(positionals.begin(), positionals.end(), [](auto p) { return has_risky_verb(p); });
    if (base == "npm" || base == "pnpm" || base == "yarn" || base == "bun") {
      if (positionals.empty()) return false;
      const std::string_view first = positionals[0];
      if (first == "exec" || first == "x" || first == "dlx") {
        auto at = position_of_word(args, first);
        if (!at) return false;
        return any_tail_from(prog + 1 + *at + 1);
      }
      if (first == "run" || first == "run-script") return positionals.size() >= 2 && has_risky_verb(positionals[1]);
      return has_risky_verb(first);
    }
    if (one_of(kInterpreters, base)) {
      if (positionals.empty()) return false;
      if (has_risky_verb(positionals[0])) return true;
      return positionals.size() >= 2 && has_risky_verb(positionals[1]);
    }
    return has_risky_verb(base);
  }

  // find deletes with -delete, or runs a command for each file with -exec, -execdir, -ok or
  // -okdir: that command is judged as any other.
  bool find_is_risky(std::size_t from) {
    for (std::size_t i = from; i < words_.size(); ++i) {
      const std::string_view w = words_[i];
      if (w == "-delete") return true;
      if ((w == "-exec" || w == "-execdir" || w == "-ok" || w == "-okdir") && i + 1 < words_.size() &&
          judge(i + 1))
        return true;
    }
    return false;
  }

  static bool edits_in_place(Words args) {
    return std::any_of(args.begin(), args.end(), [](const std::string& a) {
      if (a == "--in-place" || a.starts_with("--in-place=")) return true;
      return a.size() >= 2 && a[0] == '-' && a[1] != '-' && a.find('i', 1) != std::string::npos;
    });
  }

  // A file outside the working folder among the files edited: in the home folder, an absolute
  // path or a parent folder. The script (the first positional, unless given with -e or -f) is no
  // file: "/pattern/d" is an address.
  static bool names_a_path_outside(std::string_view base, Words args) {
    bool script_given = false;
    for (const std::string& a : args)
      if (a == "-e" || a == "-f" || a.starts_with("--expression") || a.starts_with("--file") ||
          (base == "perl" && a.size() >= 2 && a[0] == '-' && a.find_first_of("eE", 1) != std::string::npos))
        script_given = true;
    bool skipped = script_given;
    for (const std::string& a : args) {
      if (a.starts_with("-")) continue;
      if (!skipped) {
        skipped = true;
        continue;
      }
      if (a.starts_with("~") || a.starts_with("/") || a.starts_with("..") || a.find("$HOME") != std::string::npos)
        return true;
    }
    return false;
  }

  // Recursive changes, modes that let everybody write, and set-user-ID or set-group-ID modes.
  static bool permission_change_is_risky(std::string_view base, Words args) {
    for (const std::string& a : args) {
      if (a == "--recursive" || (a.size() >= 2 && a[0] == '-' && a[1] != '-' && a.find('R', 1) != std::string::npos))
        return true;
      if (base == "chmod") {
        if (sets_id_bit(a)) return true;
        if (a.size() >= 3 && a.find_first_not_of("01234567") == std::string::npos && (a.back() == '7' || a.back() == '6' ||
                                                                                     a.back() == '2' || a.back() == '3'))
          return true;
        if ((a.starts_with("o+") || a.starts_with("a+") || a.starts_with("+")) && a.find('w') != std::string::npos)
          return true;
      }
    }
    return false;
  }

  static bool takes_inline_code(std::string_view base, Words args) {
    const bool combines = base == "perl" || base == "ruby";
    for (const std::string& a : args) {
      if (!a.starts_with("-")) return a == "eval";  // deno eval; past the first positional, a script runs
      if (one_of(kInlineCodeFlags, a) || a.starts_with("--eval=") || a.starts_with("--print=")) return true;
      if (base == "php" && a == "-r") return true;
      // Perl's and Ruby's combined short flags ending in the code flag ("-ne", "-lane", "-pe").
      if (combines && a.size() > 2 && a[1] != '-' && (a.back() == 'e' || a.back() == 'E')) return true;
    }
    return false;
  }

  Words words_;
  std::vector<std::uint8_t> risky_;  // 0 unknown, 1 risky, 2 not
  std::vector<std::uint8_t> any_;    // valid from filled_down_to_ on; any_[size] is 0
  std::size_t filled_down_to_ = words_.size();
};

// One UTF-8 code point at `i` (its length in `len`); an invalid byte stands for itself.
char32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
  const auto b = static_cast<unsigned char>(s[i]);
  auto cont = [&](std::size_t k) {
    return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
  };
  if (b < 0x80) {
    len = 1;
    return b;
  }
  if ((b & 0xE0) == 0xC0 && cont(1)) {
    len = 2;
    return (char32_t(b & 0x1F) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3F);
  }
  if ((b & 0xF0) == 0xE0 && cont(1) && cont(2)) {
    len = 3;
    return (char32_t(b & 0x0F) << 12) | (char32_t(static_cast<unsigned char>(s[i + 1]) & 0x3F) << 6) |
           (static_cast<unsigned char>(s[i + 2]) & 0x3F);
  }
  if ((b & 0xF8) == 0xF0 && cont(1) && cont(2) && cont(3)) {
    len = 4;
    return (char32_t(b & 0x07) << 18) | (char32_t(static_cast<unsigned char>(s[i + 1]) & 0x3F) << 12) |
           (char32_t(static_cast<unsigned char>(s[i + 2]) & 0x3F) << 6) |
           (static_cast<unsigned char>(s[i + 3]) & 0x3F);
  }
  len = 1;
  return 0xFFFD;
}

bool is_separator(char32_t c) {
  return c == '\n' || c == '&' || c == '(' || c == ')' || c == ';' || c == '`' || c == '|';
}

bool is_white(char32_t c) {
  switch (c) {
    case 0x09: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

}  // namespace

namespace {

struct SimpleCommand {
  std::vector<std::string> words;
  bool piped = false;  // its standard input is the output of the command before it ("a | b", ">(b)")
  bool after_substitution = false;  // it follows a closing ")" or "`" (not a "\)")
};

// The word that stands for a process substitution read as a file ("<(curl …)") in the command
// around it; the substitution's own command follows as a simple command of its own.
constexpr std::string_view kInputSubstitution = "<(";

// How a backslash is read: as a character of the word (so "C:\tools\curl.exe" keeps its folders),
// or as a shell reads it outside quotes (it takes the next character literally: "r\m" is "rm",
// "\;" no separator; a backslash before a line break joins the lines).
enum class Backslash { Literal, Escape };

std::vector<SimpleCommand> split_commands(std::string_view command, Backslash backslash) {
  std::vector<SimpleCommand> commands;
  SimpleCommand current;
  std::string word;
  bool last_escaped = false;  // the word's last character came after a backslash
  bool next_piped = false, next_after_substitution = false;
  auto end_word = [&] {
    if (!word.empty()) current.words.push_back(std::move(word));
    word.clear();
    last_escaped = false;
  };
  auto end_command = [&] {
    end_word();
    if (!current.words.empty()) commands.push_back(std::move(current));
    current = SimpleCommand{};
    current.piped = next_piped;
    current.after_substitution = next_after_substitution;
  };
  for (std::size_t i = 0; i < command.size();) {
    std::size_t len = 1;
    const char32_t c = decode_at(command, i, len);
    const char before = i > 0 ? command[i - 1] : '\0';
    const char after = i + len < command.size() ? command[i + len] : '\0';
    if (backslash == Backslash::Escape && c == '\\') {
      if (i + 1 < command.size()) {
        std::size_t next_len = 1;
        const char32_t next = decode_at(command, i + 1, next_len);
        if (next != '\n') {
          word.append(command.substr(i + 1, next_len));
          last_escaped = true;
        }
        i += 1 + next_len;
      } else {
        i += 1;
      }
      continue;
    }
    // Redirection operators stay whole: "&>", "&>>", ">&2", ">|".
    const bool in_redirection = (c == '&' && after == '>') || ((c == '|' || c == '&') && before == '>');
    if (c == '(' && (before == '<' || before == '>') && word.ends_with(before) && !last_escaped) {
      // "<(cmd)" and ">(cmd)": the outer command reads the inner one's output as a file, or
      // writes into the inner one's standard input.
      word.pop_back();
      end_word();
      if (before == '<') current.words.emplace_back(kInputSubstitution);
      next_piped = before == '>';
      next_after_substitution = false;
      end_command();
    } else if (is_separator(c) && !in_redirection) {
      // "|" and "|&" pipe; "||" does not.
      const bool pipe = c == '|' && after != '|' && before != '|';
      const bool substitution = (c == ')' || c == '`') && before != '\\';
      if (current.words.empty() && word.empty()) {
        // Separators in a row ("|&", "| (", ") ;") mark the command still to come.
        current.piped = current.piped || pipe;
        current.after_substitution = current.after_substitution || substitution;
      } else {
        next_piped = pipe;
        next_after_substitution = substitution;
        end_command();
      }
    } else if (is_white(c)) {
      end_word();
    } else if (c != '"' && c != '\'') {
      word.append(command.substr(i, len));
      last_escaped = false;
    }
    i += len;
  }
  end_command();
  return commands;
}

// Where the program of `words` stands once assignments and the wrappers that hand their standard
// input on (with their own flags) are skipped; none when nothing is left.
std::optional<std::size_t> program_past_pass_through(const std::vector<std::string>& words) {
  static constexpr std::array<std::string_view, 8> kPassThrough = {"sudo", "doas",  "env",     "nice",
                                                                   "nohup", "time", "command", "exec"};
  std::size_t prog = 0;
  for (;;) {
    while (prog < words.size() && is_assignment(words[prog])) ++prog;
    if (prog >= words.size()) return std::nullopt;
    if (!one_of(kPassThrough, base_name(words[prog]))) return prog;
    ++prog;
    while (prog < words.size() && words[prog].starts_with("-")) ++prog;  // the wrapper's own flags
  }
}

bool names_standard_input(std::string_view word) {
  return word == "-" || word == "/dev/stdin" || word == "/dev/fd/0" || word == "/proc/self/fd/0";
}

bool is_code_reader(std::string_view base) { return one_of(kShells, base) || one_of(kInterpreters, base); }

// A shell or interpreter at the receiving end of a pipe with no script of its own (or "-",
// /dev/stdin, or a shell's -s), and source or "." of /dev/stdin, run whatever the command before
// printed: downloaded code piped into a shell.
bool runs_piped_code(const std::vector<std::string>& words) {
  const auto prog = program_past_pass_through(words);
  if (!prog) return false;
  const std::string base = base_name(words[*prog]);
  if (base == "source" || base == ".") return *prog + 1 < words.size() && names_standard_input(words[*prog + 1]);
  if (!is_code_reader(base)) return false;
  const bool shell = one_of(kShells, base);
  for (std::size_t i = *prog + 1; i < words.size(); ++i) {
    const std::string_view a = words[i];
    if (names_standard_input(a) || (shell && a == "-s")) return true;
    if (!a.starts_with("-")) return false;  // a script file
  }
  return true;
}

// The same code read through a process substitution: a shell or interpreter whose script is one
// ("bash <(curl …)", also as its redirected standard input: "sh < <(curl …)"), and source or "."
// of one ("source <(curl …)", ". <(wget -qO- …)").
bool runs_substituted_code(const std::vector<std::string>& words) {
  const auto prog = program_past_pass_through(words);
  if (!prog) return false;
  const std::string base = base_name(words[*prog]);
  if (base == "source" || base == ".") return *prog + 1 < words.size() && words[*prog + 1] == kInputSubstitution;
  if (!is_code_reader(base)) return false;
  for (std::size_t i = *prog + 1; i < words.size(); ++i) {
    const std::string_view a = words[i];
    if (a == kInputSubstitution) return true;
    if (a == "<" && i + 1 < words.size() && words[i + 1] == kInputSubstitution) return true;
    if (!a.starts_with("-")) return false;  // a script file
  }
  return false;
}

bool any_command_is_risky(const std::vector<SimpleCommand>& commands) {
  for (const auto& c : commands) {
    if (c.piped && runs_piped_code(c.words)) return true;
    if (runs_substituted_code(c.words)) return true;
    // "`echo rm` -rf /": the program came from the substitution before, these are its arguments.
    if (c.after_substitution && c.words.front().starts_with("-")) return true;
    if (redirects_into_start_up_file(c.words)) return true;
    if (command_segment_is_risky(c.words)) return true;
  }
  return false;
}

}  // namespace

std::vector<std::vector<std::string>> split_simple_commands(std::string_view command) {
  std::vector<std::vector<std::string>> out;
  for (auto& c : split_commands(command, Backslash::Literal)) out.push_back(std::move(c.words));
  return out;
}

bool is_risky_command(std::string_view command) {
  if (command.find("/dev/tcp/") != std::string_view::npos || command.find("/dev/udp/") != std::string_view::npos)
    return true;
  // Read with backslashes as characters and, when there is one, as a shell reads them: risky when
  // either reading is.
  if (any_command_is_risky(split_commands(command, Backslash::Literal))) return true;
  return command.find('\\') != std::string_view::npos && any_command_is_risky(split_commands(command, Backslash::Escape));
}

bool command_segment_is_risky(std::span<const std::string> words) {
  if (words.empty()) return false;
  SegmentJudge judge(words);
  return judge.risky_from(0);
}

bool has_risky_verb(std::string_view word) {
  const std::string lower = ascii_lower(word);
  return std::any_of(kRiskyNameVerbs.begin(), kRiskyNameVerbs.end(),
                     [&](std::string_view verb) { return lower.find(verb) != std::string::npos; });
}

bool is_safe_http_method(std::string_view method) {
  std::string upper(method);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return upper == "GET" || upper == "HEAD" || upper == "OPTIONS";
}

bool has_local_flag(std::span<const std::string> args) {
  return std::any_of(args.begin(), args.end(), [](const std::string& a) { return a == "--local"; });
}

std::optional<std::size_t> position_of_word(std::span<const std::string> args, std::string_view word) {
  for (std::size_t i = 0; i < args.size(); ++i)
    if (args[i] == word) return i;
  return std::nullopt;
}

bool curl_is_risky(std::span<const std::string> args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view a = args[i];
    if (flag_followed_by_unsafe(args, i, {"-X", "--request"})) return true;
    if (a.starts_with("--request=") && !is_safe_http_method(a.substr(10))) return true;
    if (a.size() > 2 && a.starts_with("-X") && !is_safe_http_method(a.substr(2))) return true;
    for (std::string_view prefix : {"--data", "--json", "--form", "--upload-file", "--mail-rcpt", "smtp://", "smtps://"})
      if (a.starts_with(prefix)) return true;
    if (a.size() >= 2 && a[0] == '-' && a[1] != '-' && a.find_first_of("FTd", 1) != std::string_view::npos)
      return true;
  }
  return false;
}

bool wget_is_risky(std::span<const std::string> args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view a = args[i];
    if (a.starts_with("--post-") || a.starts_with("--body-")) return true;
    if (flag_followed_by_unsafe(args, i, {"--method"})) return true;
    if (a.starts_with("--method=") && !is_safe_http_method(a.substr(9))) return true;
  }
  return false;
}

bool httpie_is_risky(std::span<const std::string> args) {
  for (const std::string& arg : args) {
    const std::string_view a = arg;
    if (a.starts_with("-")) {
      if (a == "-f" || a == "--form" || a == "--multipart") return true;
      continue;
    }
    if (a == "PUT" || a == "POST" || a == "PATCH" || a == "DELETE") return true;
    if (a.find("://") != std::string_view::npos || a.find("==") != std::string_view::npos) continue;
    if (a.find_first_of("=@") != std::string_view::npos) return true;
  }
  return false;
}

bool powershell_web_is_risky(std::span<const std::string> args) {
  std::vector<std::string> lower;
  lower.reserve(args.size());
  for (const auto& a : args) lower.push_back(ascii_lower(a));
  for (std::size_t i = 0; i < lower.size(); ++i) {
    const std::string& a = lower[i];
    if (a == "-infile" || a == "-body" || a == "-form") return true;
    if (flag_followed_by_unsafe(lower, i, {"-method"})) return true;
  }
  return false;
}

bool git_is_risky(std::span<const std::string> args) {
  std::size_t i = 0;
  while (i < args.size()) {
    const std::string_view a = args[i];
    if (a == "-C" || a == "-c" || a == "--git-dir" || a == "--work-tree" || a == "--namespace") {
      i += 2;
      continue;
    }
    if (a.starts_with("-")) {
      ++i;
      continue;
    }
    break;
  }
  if (i >= args.size()) return false;
  const std::string_view sub = args[i];
  const auto later = args.subspan(i + 1);
  if (sub == "push" || sub == "send-email" || sub == "request-pull") return true;
  if (sub == "clean")
    return std::any_of(later.begin(), later.end(), [](const std::string& a) {
      return a == "--force" || (a.size() >= 2 && a[0] == '-' && a[1] != '-' && a.find('f', 1) != std::string::npos);
    });
  if (sub == "reset")
    return std::any_of(later.begin(), later.end(), [](const std::string& a) { return a == "--hard"; });
  return false;
}

bool gh_is_risky(std::span<const std::string_view> positionals, std::span<const std::string> args) {
  if (positionals.empty()) return false;
  if (positionals[0] == "api") {
    for (std::size_t i = 0; i < args.size(); ++i) {
      const std::string_view a = args[i];
      if (flag_followed_by_unsafe(args, i, {"-X", "--method"})) return true;
      if (a.starts_with("--method=") && !is_safe_http_method(a.substr(9))) return true;
      if (a == "-f" || a == "-F" || a == "--field" || a == "--raw-field" || a == "--input") return true;
      if (a.starts_with("--field=") || a.starts_with("--raw-field=") || a.starts_with("--input=")) return true;
    }
    return false;
  }
  for (std::size_t k : {std::size_t{1}, std::size_t{2}})
    if (k < positionals.size() && one_of(kGhWriteVerbs, positionals[k])) return true;
  return false;
}

bool aws_is_risky(std::span<const std::string_view> positionals) {
  for (std::size_t i = 0; i < positionals.size(); ++i) {
    if (positionals[i] != "s3") continue;
    if (i + 1 >= positionals.size()) return false;
    const std::string_view next = positionals[i + 1];
    if (next == "rm" || next == "rb" || next == "mb") return true;
    if (next == "cp" || next == "mv" || next == "sync") {
      const std::string_view last = positionals.back();
      return last.size() > 4 && last.starts_with("s3://");
    }
    return false;
  }
  return std::any_of(positionals.begin(), positionals.end(), [](std::string_view p) {
    return one_of(kAwsWriteVerbs, p.substr(0, p.find('-')));
  });
}

bool rsync_is_remote(std::span<const std::string_view> positionals) {
  return std::any_of(positionals.begin(), positionals.end(), [](std::string_view p) {
    if (p.starts_with("rsync://")) return true;
    const auto colon = p.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    return p.substr(0, colon).find('/') == std::string_view::npos;
  });
}

bool vercel_is_risky(std::span<const std::string_view> positionals) {
  if (positionals.empty()) return true;
  const std::string_view first = positionals[0];
  if (first == "env") {
    if (positionals.size() < 2) return true;
    const std::string_view second = positionals[1];
    return !(second == "ls" || second == "list" || second == "pull");
  }
  static constexpr std::array<std::string_view, 13> kSafe = {"ls",    "list",   "logs",   "help",   "pull",
                                                             "link",  "build",  "login",  "whoami", "logout",
                                                             "switch", "inspect", "dev"};
  return !one_of(kSafe, first);
}

}  // namespace orvalo::agent_ladder
