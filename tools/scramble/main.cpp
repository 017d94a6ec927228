// scramble: stores files the way the game's loaders expect data files, or
// restores them. Works on one file or on a whole folder.
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "engine/scramble.h"

namespace fs = std::filesystem;

namespace {

const char* kUsage =
    "usage: scramble [-u] [--data] [--prune] [--force] <input> <output>\n"
    "  Scrambles <input> into <output> (a file, or a folder walked recursively).\n"
    "  -u       unscramble instead\n"
    "  --data   only the game's data files (.xml .x .wav .lua .txt .dds, any case)\n"
    "           are scrambled; other files are copied unchanged\n"
    "  --prune  folder mode: delete files below <output> that have no source\n"
    "  --force  folder mode: rewrite outputs even when they look up to date\n"
    "Outputs take their source's modification time; in folder mode an output\n"
    "with its source's time is taken as up to date and left alone.\n";

// Filled once by main and only read after that. ConvertFolder alone looks at prune and force, so a
// single file is converted whatever they say.
struct Options {
    bool unscramble = false;
    bool dataOnly = false;
    bool prune = false;
    bool force = false;
};

// The files the loaders pass through the unscrambling step. Level files and
// anything else read field by field stay plain.
bool IsDataFile(const fs::path& path) {
    // Only the last extension counts, in lower case: "Door.XML" gives ".xml" and is data,
    // "init.lua.bak" gives ".bak" and is not.
    std::string ext = path.extension().string();
    // tolower is defined only for unsigned char values and EOF, so a char that may be negative is
    // cast first.
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    static const std::set<std::string> kData = {".xml", ".x", ".wav", ".lua", ".txt", ".dds"};
    return kData.count(ext) != 0;
}

bool ReadAll(const fs::path& path, std::vector<uint8_t>& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    // The size is the position at the file's end, negative if tellg fails. An empty file succeeds
    // with no bytes and skips the read.
    in.seekg(0, std::ios::end);
    std::streamoff size = in.tellg();
    if (size < 0) return false;
    in.seekg(0);
    bytes.resize(static_cast<size_t>(size));
    return size == 0 || static_cast<bool>(in.read(reinterpret_cast<char*>(bytes.data()), size));
}

// Written beside the target and renamed over it, so a reader never sees half a file.
bool WriteAll(const fs::path& path, const std::vector<uint8_t>& bytes, fs::file_time_type time) {
    // The temporary file lies in the target's own folder, so the rename need not cross file
    // systems.
    fs::path temp = path;
    temp += ".scramble-tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        // Closing flushes the buffer, so a write that fails only then still shows in the check
        // below, before the target is replaced.
        out.close();
        if (!out) {
            std::error_code ec;
            fs::remove(temp, ec);
            return false;
        }
    }
    std::error_code ec;
    // Set before the rename, so the target appears with its time already in place. A failure here
    // does not fail the write, since the rename sets ec anew.
    fs::last_write_time(temp, time, ec);
    fs::rename(temp, path, ec);
    if (ec) {
        fs::remove(temp, ec);
        return false;
    }
    return true;
}

bool ConvertFile(const fs::path& in, const fs::path& out, bool transform, const Options& options) {
    std::vector<uint8_t> bytes;
    if (!ReadAll(in, bytes)) {
        std::cerr << "scramble: cannot read " << in << "\n";
        return false;
    }
    // Both calls work in place and keep the length, which lets UpToDate compare the sizes of
    // source and output.
    if (transform) {
        if (options.unscramble)
            gravik::UnscrambleBytes(bytes.data(), bytes.size());
        else
            gravik::ScrambleBytes(bytes.data(), bytes.size());
    }
    std::error_code ec;
    fs::file_time_type time = fs::last_write_time(in, ec);
    if (ec) time = fs::file_time_type::clock::now();
    if (out.has_parent_path()) fs::create_directories(out.parent_path(), ec);
    if (!WriteAll(out, bytes, time)) {
        std::cerr << "scramble: cannot write " << out << "\n";
        return false;
    }
    return true;
}

// A missing output sets ec2 and so counts as out of date. Only time and size are compared, not
// content or options: after a plain run, a run with -u into the same folder skips the files unless
// --force is given.
bool UpToDate(const fs::path& in, const fs::path& out) {
    std::error_code ec1, ec2;
    auto a = fs::last_write_time(in, ec1);
    auto b = fs::last_write_time(out, ec2);
    return !ec1 && !ec2 && a == b && fs::file_size(in, ec1) == fs::file_size(out, ec2) && !ec1 && !ec2;
}

bool ConvertFolder(const fs::path& in, const fs::path& out, const Options& options) {
    bool ok = true;
    std::set<fs::path> produced;
    std::error_code ec;
    fs::create_directories(out, ec);
    for (auto it = fs::recursive_directory_iterator(in, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (!it->is_regular_file()) continue;
        fs::path relative = fs::relative(it->path(), in);
        fs::path target = out / relative;
        // Noted before the up-to-date check and the conversion, so pruning spares outputs that
        // were skipped or could not be rewritten.
        produced.insert(relative);
        if (!options.force && UpToDate(it->path(), target)) continue;
        bool transform = !options.dataOnly || IsDataFile(it->path());
        // ConvertFile stands before "&& ok" so that it still runs after an earlier failure; one
        // bad file makes the result false but does not stop the walk.
        ok = ConvertFile(it->path(), target, transform, options) && ok;
    }
    // A broken walk leaves produced incomplete, and pruning by it would delete outputs whose
    // sources still exist, so this returns first.
    if (ec) {
        std::cerr << "scramble: cannot walk " << in << ": " << ec.message() << "\n";
        return false;
    }
    if (options.prune) {
        // Paths are gathered first and deleted afterwards, so the folder does not change under the
        // iterator. Only regular files are listed; emptied folders stay.
        std::vector<fs::path> stale;
        for (auto it = fs::recursive_directory_iterator(out, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            if (it->is_regular_file() && !produced.count(fs::relative(it->path(), out))) stale.push_back(it->path());
        }
        for (const fs::path& p : stale) fs::remove(p, ec);
    }
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    std::vector<std::string> paths;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "-u") options.unscramble = true;
        else if (arg == "--data") options.dataOnly = true;
        else if (arg == "--prune") options.prune = true;
        else if (arg == "--force") options.force = true;
        else if (arg == "-h" || arg == "--help") {
            std::cout << kUsage;
            return 0;
        } else if (!arg.empty() && arg[0] == '-') {
            std::cerr << "scramble: unknown option " << arg << "\n" << kUsage;
            return 2;
        } else paths.push_back(arg);
    }
    if (paths.size() != 2) {
        std::cerr << kUsage;
        return 2;
    }
    fs::path in = paths[0], out = paths[1];
    std::error_code ec;
    // Exit codes: 0 for success, 1 when reading, converting or writing failed, 2 for a wrong
    // command line.
    if (fs::is_directory(in, ec)) return ConvertFolder(in, out, options) ? 0 : 1;
    if (!fs::is_regular_file(in, ec)) {
        std::cerr << "scramble: no such file or folder " << in << "\n";
        return 1;
    }
    bool transform = !options.dataOnly || IsDataFile(in);
    return ConvertFile(in, out, transform, options) ? 0 : 1;
}
