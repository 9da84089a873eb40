// zuvedevu3-cu-translate: translates a CUDA source for the CPU backend (see cu_translate.h).
//
//   zuvedevu3-cu-translate [--mirror DIR] [--depfile FILE] INPUT.cu OUTPUT
//
// OUTPUT gets the runtime header as nvcc gives it (#include <cuda_runtime.h>), then INPUT's
// translated text under `#line 1 "INPUT"`, so messages and debuggers show the user's file and
// lines. With --mirror, every header INPUT includes as "name" that is found beside the including
// file is translated too, to DIR followed by the header's absolute path; OUTPUT must then lie in
// DIR followed by INPUT's folder, so its "name" includes find the translated copies first.
// Headers that do not change are not rewritten. --depfile writes a make-style list of the files
// read. Faults in the source are reported as file:line:column: error: ..., exit status 1.
#include "cu_translate.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

bool read_file(const fs::path &p, std::string &out) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    out = ss.str();
    return true;
}

bool write_file(const fs::path &p, const std::string &text, bool only_if_changed) {
    std::string old;
    if (only_if_changed && read_file(p, old) && old == text) return true;
    std::error_code ec;
    fs::create_directories(p.parent_path(), ec);
    // Written beside, then renamed: another translation writing the same header at the same time
    // (two targets sharing it) never sees half a file.
    const fs::path tmp = p.string() + ".tmp" + std::to_string(static_cast<long>(::getpid()));
    {
        std::ofstream out(tmp, std::ios::binary);
        if (!out || !(out << text) || !out.flush()) return false;
    }
    fs::rename(tmp, p, ec);
    return !ec;
}

std::string quoted(const std::string &path) {
    std::string out = "\"";
    for (char c : path) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string depfile_escape(const std::string &path) {
    std::string out;
    for (char c : path) {
        if (c == ' ' || c == '#') out += '\\';
        if (c == '$') out += '$';
        out += c;
    }
    return out;
}

struct job {
    fs::path mirror; // empty: headers are not translated
    std::vector<std::string> read;
    std::set<std::string> seen;
    bool failed = false;

    fs::path mirrored(const fs::path &abs) const { return mirror / abs.relative_path(); }

    // Translates one file; the main file gets the runtime header first.
    bool file(const fs::path &in, const fs::path &out, bool main_file) {
        std::string src;
        if (!read_file(in, src)) {
            std::cerr << in.string() << ": error: cannot read the file\n";
            return false;
        }
        read.push_back(in.string());
        const zuvedevu3_translate::result r = zuvedevu3_translate::translate(src);
        for (const auto &e : r.errors)
            std::cerr << in.string() << ':' << e.line << ':' << e.column << ": error: " << e.message
                      << '\n';
        if (!r.errors.empty()) failed = true;
        std::string text;
        if (main_file) text += "#include <cuda_runtime.h>\n";
        text += "#line 1 " + quoted(in.string()) + "\n" + r.text;
        if (!write_file(out, text, !main_file)) {
            std::cerr << out.string() << ": error: cannot write the file\n";
            return false;
        }
        if (mirror.empty()) return true;
        for (const std::string &name : r.local_includes) {
            const fs::path header = (in.parent_path() / name).lexically_normal();
            std::error_code ec;
            if (!fs::is_regular_file(header, ec) || !seen.insert(header.string()).second) continue;
            if (!file(header, mirrored(header), false)) return false;
        }
        return true;
    }
};

int usage() {
    std::cerr << "usage: zuvedevu3-cu-translate [--mirror DIR] [--depfile FILE] INPUT OUTPUT\n";
    return 2;
}

} // namespace

int main(int argc, char **argv) {
    job j;
    std::string depfile;
    std::vector<std::string> files;
    for (int a = 1; a < argc; ++a) {
        const std::string arg = argv[a];
        if (arg == "--mirror" && a + 1 < argc)
            j.mirror = argv[++a];
        else if (arg == "--depfile" && a + 1 < argc)
            depfile = argv[++a];
        else if (!arg.empty() && arg[0] == '-')
            return usage();
        else
            files.push_back(arg);
    }
    if (files.size() != 2) return usage();
    const fs::path in = fs::absolute(files[0]).lexically_normal();
    const fs::path out = fs::absolute(files[1]).lexically_normal();
    if (!j.mirror.empty()) j.mirror = fs::absolute(j.mirror).lexically_normal();
    j.seen.insert(in.string());
    if (!j.file(in, out, true)) return 1;
    if (!depfile.empty()) {
        std::string text = depfile_escape(out.string()) + ":";
        for (const std::string &f : j.read)
            text += " \\\n  " + depfile_escape(f);
        if (!write_file(depfile, text + "\n", false)) {
            std::cerr << depfile << ": error: cannot write the file\n";
            return 1;
        }
    }
    return j.failed ? 1 : 0;
}
