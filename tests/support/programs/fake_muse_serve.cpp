// A stand-in for `muse serve`: a scripted JSON-RPC peer on standard input and output.
//
//   fake_muse_serve SCRIPT LOG
//
// SCRIPT holds one JSON object per line, played in order:
//   {"on":"initialize","result":{...}}   read requests until one with that method (every line
//   {"on":"session/start","error":{...}} read is appended to LOG), answer it with its id
//   {"send":{...}}                       write one message
//   {"stderr":"text"}                    write to standard error
//   {"hang":true}                        read (and log) until standard input ends
//   {"exit":3}                           end with that status
// At the end of the script it reads until standard input ends, then exits 0.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

using nlohmann::json;

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  std::ifstream script(argv[1]);
  std::ofstream log(argv[2], std::ios::app);
  std::string step_line, in;
  const auto read_one = [&](std::string& line) {
    if (!std::getline(std::cin, line)) return false;
    log << line << "\n" << std::flush;
    return true;
  };
  while (std::getline(script, step_line)) {
    if (step_line.empty()) continue;
    const json step = json::parse(step_line);
    if (step.contains("on")) {
      for (;;) {
        if (!read_one(in)) return 0;
        const json msg = json::parse(in, nullptr, false);
        if (msg.is_object() && msg.value("method", "") == step["on"] && msg.contains("id")) {
          json reply = {{"jsonrpc", "2.0"}, {"id", msg["id"]}};
          if (step.contains("error")) reply["error"] = step["error"];
          else reply["result"] = step.value("result", json::object());
          std::cout << reply.dump() << "\n" << std::flush;
          break;
        }
      }
    } else if (step.contains("send")) {
      std::cout << step["send"].dump() << "\n" << std::flush;
    } else if (step.contains("stderr")) {
      std::cerr << step["stderr"].get<std::string>() << std::flush;
    } else if (step.contains("hang")) {
      while (read_one(in)) {
      }
      return 0;
    } else if (step.contains("exit")) {
      return step["exit"].get<int>();
    }
  }
  while (read_one(in)) {
  }
  return 0;
}
