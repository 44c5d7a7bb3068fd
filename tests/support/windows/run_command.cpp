// The process runner on Windows: CreateProcessA with the output in files.
// Under Wine, a program named by an absolute POSIX path ("/bin/sh") is one
// of the Linux host, reached through the Z: drive. Wine hands back no
// process handle to wait on for such a program, so it runs inside a shell
// that leaves its exit code in a file when it ends. Before any Windows
// program starts, the prefix's COM links are cleared by wine-run.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/process_request.h"
#include "tests/support/run_command.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/system.h"

namespace {

// What to run, as run_command and the COM-link clearing ask for it.
std::vector<std::string> kept_com_links;

std::string lf_lines(const std::string &text) {
  std::string lines;
  lines.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    lines += text[i];
  }
  return lines;
}

bool under_wine() {
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

bool host_program(const std::string &program) { return !program.empty() && program[0] == '/'; }

// The quoting the C run-time's argument splitting undoes.
std::string quoted(const std::string &arg) {
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
  std::string text = "\"";
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    text.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    text += c;
  }
  text.append(2 * backslashes, '\\');
  return text + "\"";
}

std::string windows_path(const std::string &program) {
  if (!host_program(program) || !under_wine()) return program;
  std::string path = "Z:" + program;
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

bool replaced(const char *entry) {
  for (const char *name : {"PATH=", "HOME=", "XDG_STATE_HOME=", "LOCALAPPDATA="}) {
    if (_strnicmp(entry, name, std::strlen(name)) == 0) return true;
  }
  return false;
}

// The variable's name in a "NAME=VALUE" entry, or a "NAME" alone.
std::string variable_name(const std::string &entry) { return entry.substr(0, entry.find('=')); }

// Whether a change names the entry's variable; Windows names ignore case.
bool changed(const std::string &entry, const std::vector<std::string> &changes) {
  for (const std::string &change : changes) {
    if (_stricmp(variable_name(entry).c_str(), variable_name(change).c_str()) == 0) return true;
  }
  return false;
}

void add_setting(std::vector<char> &block, const std::string &setting) {
  block.insert(block.end(), setting.begin(), setting.end());
  block.push_back('\0');
}

// The test's environment with PATH and the state directories replaced, and
// then the request's changes made, as CreateProcessA takes it.
std::vector<char> program_environment(const ProcessRequest &request) {
  const std::string &dir = request.directory;
  std::vector<std::string> settings = {"PATH=" + request.path_variable, "HOME=" + dir + "/home",
                                       "XDG_STATE_HOME=" + dir + "/state",
                                       "LOCALAPPDATA=" + dir + "\\state"};
  std::vector<char> block;
  char *strings = GetEnvironmentStringsA();
  for (const char *entry = strings; entry != nullptr && *entry != '\0';
       entry += std::strlen(entry) + 1) {
    if (!replaced(entry) && !changed(entry, request.changes))
      block.insert(block.end(), entry, entry + std::strlen(entry) + 1);
  }
  if (strings != nullptr) FreeEnvironmentStringsA(strings);
  for (const std::string &setting : settings) {
    if (!changed(setting, request.changes)) add_setting(block, setting);
  }
  for (const std::string &change : request.changes) {
    if (change.find('=') != std::string::npos) add_setting(block, change);
  }
  block.push_back('\0');
  return block;
}

// What went wrong in a step of starting or waiting for a program, with the
// system's own words for it, so that a run that never ran says why.
std::string failed_step(const char *step, DWORD error) {
  char text[256] = "";
  const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, error, 0, text, sizeof text, nullptr);
  std::string words(text, n);
  while (!words.empty() && (words.back() == '\n' || words.back() == '\r' || words.back() == '.'))
    words.pop_back();
  return std::string(step) + " failed: error " + std::to_string(error) +
         (words.empty() ? "" : " (" + words + ")") + "\n";
}

HANDLE open_capture(const std::string &path, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  return CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                     disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Wine ends a new process that fails its own set-up, before the program's
// first instruction, and CreateProcessA then fails with ERROR_INTERNAL_ERROR;
// on a loaded machine that happens now and then. Such a start ran nothing of
// the program, so it is made again, a few times.
constexpr int START_ATTEMPTS = 3;
constexpr DWORD START_RETRY_PAUSE_MS = 100;

// Starts the program with its output in `out` and `err` and waits for its
// end; `start_aborted` is set when it never began to run.
RunResult start_and_wait(const ProcessRequest &request, const std::string &out,
                         const std::string &err, bool &start_aborted) {
  RunResult result{-1, "", "", ""};
  HANDLE in = open_capture("NUL", GENERIC_READ, OPEN_EXISTING);
  if (in == INVALID_HANDLE_VALUE) result.err += failed_step("opening NUL", GetLastError());
  HANDLE o = open_capture(out, GENERIC_WRITE, CREATE_ALWAYS);
  if (o == INVALID_HANDLE_VALUE)
    result.err += failed_step(("opening " + out).c_str(), GetLastError());
  HANDLE e = request.merge_error ? o : open_capture(err, GENERIC_WRITE, CREATE_ALWAYS);
  if (e == INVALID_HANDLE_VALUE && !request.merge_error)
    result.err += failed_step(("opening " + err).c_str(), GetLastError());
  std::string command = quoted(windows_path(request.program));
  for (const std::string &a : request.args) command += " " + quoted(a);
  std::vector<char> line(command.begin(), command.end());
  line.push_back('\0');
  std::vector<char> environment = program_environment(request);
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = o;
  startup.hStdError = e;
  PROCESS_INFORMATION process = {};
  const BOOL started =
      in != INVALID_HANDLE_VALUE && o != INVALID_HANDLE_VALUE && e != INVALID_HANDLE_VALUE &&
      CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, environment.data(),
                     request.directory.empty() ? nullptr : request.directory.c_str(), &startup,
                     &process);
  if (!started && result.err.empty()) {
    const DWORD error = GetLastError();
    start_aborted = error == ERROR_INTERNAL_ERROR && under_wine();
    result.err = failed_step("CreateProcessA", error);
  }
  for (HANDLE h : {in, o, request.merge_error ? INVALID_HANDLE_VALUE : e}) {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  if (!started) return result;
  if (WaitForSingleObject(process.hProcess, INFINITE) != WAIT_OBJECT_0)
    result.err = failed_step("WaitForSingleObject", GetLastError());
  DWORD code = 0;
  if (GetExitCodeProcess(process.hProcess, &code)) {
    result.code = static_cast<int>(code);
  } else {
    result.err += failed_step("GetExitCodeProcess", GetLastError());
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return result;
}

constexpr DWORD HOST_POLL_MS = 5;
constexpr DWORD HOST_LIMIT_MS = 300000;

// A host program under Wine: its output into the files, then its exit code
// into `.exit`, written whole by a rename. It keeps the host's environment.
RunResult run_host(const ProcessRequest &request, const std::string &where) {
  RunResult result{-1, "", "", ""};
  const std::string exit_file = where + "/.exit";
  DeleteFileA(exit_file.c_str());
  const std::string script = std::string("\"$0\" \"$@\" </dev/null >.stdout ") +
                             (request.merge_error ? "2>&1" : "2>.stderr") +
                             "; echo $? >.exit.part; mv .exit.part .exit";
  std::string command = "Z:\\bin\\sh -c " + quoted(script) + " " + quoted(request.program);
  for (const std::string &a : request.args) command += " " + quoted(a);
  std::vector<char> line(command.begin(), command.end());
  line.push_back('\0');
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      request.directory.empty() ? nullptr : request.directory.c_str(), &startup,
                      &process)) {
    result.err = failed_step("CreateProcessA", GetLastError());
    return result;
  }
  // The process information Wine gives back for a host program holds no
  // handles of it (the thread's is not a handle at all): none is closed, or
  // one of this program's own could go.
  for (DWORD waited = 0; waited < HOST_LIMIT_MS; waited += HOST_POLL_MS) {
    FILE *file = std::fopen(exit_file.c_str(), "rb");
    if (file != nullptr) {
      if (std::fscanf(file, "%d", &result.code) != 1) {
        result.code = -1;
        result.err = "no exit code in " + exit_file + "\n";
      }
      std::fclose(file);
      DeleteFileA(exit_file.c_str());
      return result;
    }
    Sleep(HOST_POLL_MS);
  }
  result.err = "no exit code in " + exit_file + " after " + std::to_string(HOST_LIMIT_MS) + " ms\n";
  return result;
}

// Under Wine: clears every COM link that no test of ours made; an empty
// text when the prefix holds none but the kept ones, else what went wrong.
std::string clear_com_links(const std::string &directory) {
  const std::string prefix = get_environment("WINEPREFIX");
  if (prefix.empty()) return "WINEPREFIX is not set";
  ProcessRequest clear;
  clear.program = "/bin/sh";
  clear.args = {QOVIK_WINE_RUN, "--clear-com-links", prefix};
  clear.args.insert(clear.args.end(), kept_com_links.begin(), kept_com_links.end());
  clear.directory = directory;
  const RunResult cleared = run_process(clear);
  if (cleared.code == 0) return "";
  return "code " + std::to_string(cleared.code) + ": " + cleared.err;
}

// A Windows program, each start of it after the COM links are cleared; a
// start that Wine aborted is made again, and the test program's own
// standard error says so.
RunResult run_windows_program(const ProcessRequest &request, const std::string &out,
                              const std::string &err) {
  RunResult result{-1, "", "", ""};
  for (int attempt = 1; attempt <= START_ATTEMPTS; ++attempt) {
    if (under_wine()) {
      const std::string refusal = clear_com_links(request.directory);
      if (!refusal.empty())
        return RunResult{-1, "", "refused to start a Windows program: " + refusal, ""};
    }
    bool start_aborted = false;
    result = start_and_wait(request, out, err, start_aborted);
    if (!start_aborted) break;
    std::fprintf(stderr, "run_command: %s did not start, attempt %d of %d: %s",
                 request.program.c_str(), attempt, START_ATTEMPTS, result.err.c_str());
    if (attempt < START_ATTEMPTS) Sleep(START_RETRY_PAUSE_MS);
  }
  return result;
}

}  // namespace

RunResult run_process(const ProcessRequest &request) {
  const std::string where = request.directory.empty() ? "." : request.directory;
  const std::string out = where + "/.stdout";
  const std::string err = where + "/.stderr";
  RunResult result = host_program(request.program) && under_wine()
                         ? run_host(request, where)
                         : run_windows_program(request, out, err);
  result.raw_out = read_text(out);
  result.out = lf_lines(result.raw_out);
  // A note of the runner's own, when a step failed, comes before what the
  // program wrote.
  if (!request.merge_error) result.err += lf_lines(read_text(err));
  DeleteFileA(out.c_str());
  DeleteFileA(err.c_str());
  return result;
}

void set_scratch_home(const std::string &dir) { point_state_into(dir); }

void keep_com_link(const std::string &name) { kept_com_links.push_back(name); }

void forget_com_link(const std::string &name) {
  kept_com_links.erase(std::remove(kept_com_links.begin(), kept_com_links.end(), name),
                       kept_com_links.end());
}
