/*
 * Installs a gzip-compressed tar package into a versioned install folder. install_package checks
 * write access and clears leftovers of cut-off installs. It then unpacks into a mkdtemp folder
 * with unpack_tar_gz, checks the required files, renames the folder to versions/<version>, and
 * swaps `current` by renaming a fresh symlink over it, pruning other versions last. unpack_tar_gz
 * inflates the whole archive in memory, reads 512-byte headers, refuses unsafe paths and entry
 * types, creates files exclusively and syncs the folders it made.
 */
#include "app/updates/package_install.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "app/updates/version.h"
#include "core/util/fd_write.h"

namespace cairn::updates {
namespace fs = std::filesystem;
namespace {

// A package unpacks to a few dozen MB; the cap stops a small download that inflates without end.
constexpr size_t kMaxUnpackedBytes = size_t{1} << 30;

CoreError errno_error(int err, const std::string& what) {
  return CoreError(std::strerror(err)).context(what);
}

bool is_permission_error(int err) { return err == EACCES || err == EPERM || err == EROFS; }

Result<std::string> gunzip(std::string_view in) {
  z_stream zs{};
  // Window bits of 16 + MAX_WBITS make zlib expect a gzip header and trailer rather than a zlib
  // stream.
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK)
    return CoreError("the decompressor could not start");
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  std::string out;
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    if (out.size() >= kMaxUnpackedBytes) {
      inflateEnd(&zs);
      return CoreError(fmt::format("the package unpacks to more than {} bytes", kMaxUnpackedBytes));
    }
    size_t have = out.size();
    // The buffer doubles from 1 MiB and stops at the cap: 1, 2, 4 MiB and so on up to 1 GiB, where
    // the check above ends a stream that has not finished.
    out.resize(std::min(kMaxUnpackedBytes, std::max<size_t>(have * 2, 1 << 20)));
    zs.next_out = reinterpret_cast<Bytef*>(out.data() + have);
    zs.avail_out = static_cast<uInt>(out.size() - have);
    rc = inflate(&zs, Z_NO_FLUSH);
    out.resize(out.size() - zs.avail_out);
    if (rc != Z_OK && rc != Z_STREAM_END) {
      inflateEnd(&zs);
      return CoreError("the package is not a valid .tar.gz file");
    }
    // All input used and output room left, yet no stream end: the data stopped partway through.
    if (rc == Z_OK && zs.avail_in == 0 && zs.avail_out != 0) {
      inflateEnd(&zs);
      return CoreError("the package is cut short");
    }
  }
  inflateEnd(&zs);
  return out;
}

// Leading NULs and spaces are skipped, the first NUL or space after a digit ends the field, an
// empty field reads as 0, and any other character fails; "0000644" gives 420.
std::optional<uint64_t> octal(std::string_view field) {
  uint64_t v = 0;
  bool any = false;
  for (char c : field) {
    if (c == '\0' || c == ' ') {
      if (any) break;
      continue;
    }
    if (c < '0' || c > '7') return std::nullopt;
    v = v * 8 + static_cast<uint64_t>(c - '0');
    any = true;
  }
  return v;
}

std::string_view c_field(std::string_view field) { return field.substr(0, field.find('\0')); }

// The entry's path inside the tree ("" for the tree's own root), or an error when it would leave
// the tree.
Result<std::string> safe_path(std::string_view name) {
  // The name as given is kept for messages; stripping turns "./a/b/" into "a/b" and "./" into the
  // empty root path.
  std::string_view original = name;
  while (name.starts_with("./")) name.remove_prefix(2);
  while (name.ends_with('/')) name.remove_suffix(1);
  if (name == ".") name = "";
  std::string out;
  if (name.starts_with('/'))
    return CoreError(fmt::format("the package holds an unsafe path: {}", original));
  size_t start = 0;
  while (start <= name.size() && !name.empty()) {
    size_t slash = name.find('/', start);
    std::string_view part =
        name.substr(start, slash == std::string_view::npos ? slash : slash - start);
    // An empty part (as in "a//b"), "." or ".." is refused anywhere, so no entry can point outside
    // `into`.
    if (part.empty() || part == "." || part == "..") {
      return CoreError(fmt::format("the package holds an unsafe path: {}", original));
    }
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return std::string(name);
}

// The "path" record of a pax extended header, if any.
std::string pax_path(std::string_view records) {
  // Each record is "<length> <key>=<value>\n", the length counting the whole record, so "16
  // path=abc/def\n" yields "abc/def"; a later path record overrides an earlier one.
  std::string path;
  while (!records.empty()) {
    size_t space = records.find(' ');
    if (space == std::string_view::npos) break;
    uint64_t len = 0;
    for (char c : records.substr(0, space)) {
      if (c < '0' || c > '9') return path;
      len = len * 10 + static_cast<uint64_t>(c - '0');
    }
    if (len <= space + 1 || len > records.size()) break;
    std::string_view record = records.substr(space + 1, len - space - 2);  // drop the "\n"
    if (record.starts_with("path=")) path = std::string(record.substr(5));
    records.remove_prefix(len);
  }
  return path;
}

Status sync_path(const fs::path& p) {
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno_error(errno, fmt::format("opening {}", p.string()));
  int rc = ::fsync(fd);
  // errno is saved before close, so a failing close cannot overwrite the fsync error.
  int err = errno;
  ::close(fd);
  if (rc != 0) return errno_error(err, fmt::format("syncing {}", p.string()));
  return {};
}

Status make_dir(const fs::path& p, std::vector<fs::path>& made) {
  // Only folders created here are recorded for syncing; an existing folder is accepted, but lstat
  // does not follow links, so a symlink at the path fails.
  if (::mkdir(p.c_str(), 0755) == 0) {
    made.push_back(p);
    return {};
  }
  struct stat st {};
  if (errno == EEXIST && ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  return errno_error(errno, fmt::format("creating {}", p.string()));
}

Status write_file(const fs::path& p, std::string_view body, uint64_t mode) {
  // Of the tar mode, only whether any execute bit is set survives.
  mode_t perms = (mode & 0111) ? 0755 : 0644;
  // O_EXCL with O_NOFOLLOW fails on any existing file or link, so a duplicate archive entry fails
  // instead of overwriting.
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, perms);
  if (fd < 0) return errno_error(errno, fmt::format("creating {}", p.string()));
  if (int err = util::write_sync_close(fd, body)) {
    return errno_error(err, fmt::format("writing {}", p.string()));
  }
  return {};
}

std::string random_suffix() {
  static const bool ready = sodium_init() >= 0;
  (void)ready;
  return fmt::format("{:08x}", randombytes_random());
}

// A folder's entries; an unreadable folder lists as empty (only clean-up walks folders).
std::vector<fs::path> entries_of(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) out.push_back(it->path());
  return out;
}

bool same_target(const fs::path& link, const fs::path& dir) {
  std::error_code ec;
  // With an error code, a missing path compares as not equivalent instead of throwing; the link is
  // followed, so this asks whether `current` names `dir`.
  return fs::equivalent(link, dir, ec);
}

}  // namespace

std::string install_write_error(const fs::path& root, int err) {
  if (is_permission_error(err))
    return fmt::format("the installation folder is not writable: {}", root.string());
  return fmt::format("cannot write into the installation folder {}: {}", root.string(),
                     std::strerror(err));
}

Result<InstallLayout> install_layout_of(const fs::path& executable) {
  // An executable at <root>/versions/<v>/<exe> gives <root>; only the `versions` name and the
  // `current` symlink are checked.
  fs::path version_dir = executable.parent_path();
  fs::path versions = version_dir.parent_path();
  fs::path root = versions.parent_path();
  std::error_code ec;
  if (versions.filename() != "versions" || !fs::is_symlink(root / "current", ec)) {
    return CoreError(fmt::format(
        "this copy of Cairnstone cannot update itself: {} does not lie in an install folder with "
        "versions/ and a current link",
        executable.string()));
  }
  InstallLayout layout;
  layout.root = root;
  layout.executable = executable.filename().string();
  layout.required_files = {layout.executable, kSiblingInPackage};
  return layout;
}

Status unpack_tar_gz(std::string_view tar_gz, const fs::path& into) {
  CAIRN_TRY(std::string tar, gunzip(tar_gz));
  std::string_view data = tar;
  std::vector<fs::path> dirs{into};
  std::string long_name;
  size_t off = 0;
  bool ended = false;
  while (off + 512 <= data.size()) {
    std::string_view h = data.substr(off, 512);
    // An all-zero block ends the archive; without one the package counts as cut short.
    if (h.find_first_not_of('\0') == std::string_view::npos) {
      ended = true;
      break;
    }
    auto sum = octal(h.substr(148, 8));
    // The checksum sums every header byte, with its own 8-byte field counted as spaces.
    uint64_t computed = 0;
    for (size_t i = 0; i < 512; ++i) {
      computed += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(h[i]);
    }
    auto size = octal(h.substr(124, 12));
    if (!sum || *sum != computed || !size)
      return CoreError("the package holds a damaged tar header");
    off += 512;
    if (*size > data.size() - off) return CoreError("the package is cut short");
    std::string_view body = data.substr(off, *size);
    // Bodies are padded to whole blocks: a 1000-byte body advances the offset by 1024.
    off += (*size + 511) / 512 * 512;
    char type = h[156];
    // 'L' and 'x' headers only name the next entry; 'g' headers are skipped.
    if (type == 'L') {
      long_name = std::string(c_field(body));
      continue;
    }
    if (type == 'x') {
      long_name = pax_path(body);
      continue;
    }
    if (type == 'g') continue;
    // Moving out and clearing makes a long name apply to exactly one entry.
    std::string name = std::move(long_name);
    long_name.clear();
    if (name.empty()) {
      name = std::string(c_field(h.substr(0, 100)));
      std::string_view prefix = c_field(h.substr(345, 155));
      // A ustar header may split a long path into the prefix field and the name field, joined with
      // a slash.
      if (h.substr(257, 5) == "ustar" && !prefix.empty()) name = std::string(prefix) + "/" + name;
    }
    CAIRN_TRY(std::string rel, safe_path(name));
    if (type != '0' && type != '\0' && type != '7' && type != '5') {
      return CoreError(
          fmt::format("the package holds an entry that is not a file or a folder: {}", name));
    }
    // The root itself ("./") is allowed only as a folder entry, which needs nothing since `into`
    // exists.
    if (rel.empty()) {
      if (type == '5') continue;
      return CoreError(fmt::format("the package holds an unsafe path: {}", name));
    }
    fs::path target = into;
    // Parents first; they may be implied by a file's path alone.
    size_t slash = 0;
    // For "a/b/c" this makes "a" and then "a/b", since an archive may list a file without its
    // folders.
    while ((slash = rel.find('/', slash)) != std::string::npos) {
      CAIRN_CHECK(make_dir(into / rel.substr(0, slash), dirs));
      ++slash;
    }
    target /= rel;
    if (type == '5') {
      CAIRN_CHECK(make_dir(target, dirs));
    } else {
      auto mode = octal(h.substr(100, 8));
      CAIRN_CHECK(write_file(target, body, mode.value_or(0644)));
    }
  }
  if (!ended) return CoreError("the package is cut short");
  // Folders last, deepest first, so every new entry's name is on disk before the swap.
  for (auto it = dirs.rbegin(); it != dirs.rend(); ++it) CAIRN_CHECK(sync_path(*it));
  return {};
}

Status install_package(const InstallLayout& layout, std::string_view version,
                       std::string_view tar_gz, const InstallHook& hook) {
  if (!parse_version(version)) return CoreError(fmt::format("`{}` is not a version", version));
  // Without a hook every step succeeds.
  auto step = [&](InstallStep s) -> Status { return hook ? hook(s) : Status(); };
  const fs::path& root = layout.root;
  fs::path versions = root / "versions";
  fs::path current = root / "current";
  fs::path final_dir = versions / std::string(version);
  std::error_code ec;
  // Read before anything changes, so pruning keeps the running version; on error it stays empty
  // and keeps nothing extra.
  fs::path before = fs::read_symlink(current, ec);

  if (::access(root.c_str(), W_OK) != 0 || ::access(versions.c_str(), W_OK) != 0) {
    return CoreError(install_write_error(root, errno));
  }
  // Left by an install that was cut off.
  for (const fs::path& entry : entries_of(versions)) {
    if (entry.filename().string().starts_with(".tmp-")) fs::remove_all(entry, ec);
  }
  for (const fs::path& entry : entries_of(root)) {
    if (entry.filename().string().starts_with(".current-")) fs::remove(entry, ec);
  }

  std::string templ = (versions / fmt::format(".tmp-{}-XXXXXX", version)).string();
  // mkdtemp fills in the XXXXXX; the folder is opened to 0755 below, before it becomes a version.
  if (!::mkdtemp(templ.data())) return CoreError(install_write_error(root, errno));
  fs::path tmp = templ;
  fs::path link_tmp = root / (".current-" + random_suffix());
  bool placed = false;
  // The placed version folder is removed only while `current` does not name it, so cleanup never
  // deletes the running tree.
  auto cleanup = [&] {
    std::error_code ignored;
    fs::remove_all(tmp, ignored);
    fs::remove(link_tmp, ignored);
    if (placed && !same_target(current, final_dir)) fs::remove_all(final_dir, ignored);
  };
  auto fail = [&](CoreError e) -> Status {
    cleanup();
    return std::move(e).context(fmt::format("installing version {}", version));
  };

  if (Status s = unpack_tar_gz(tar_gz, tmp); !s.ok()) return fail(std::move(s).error());
  for (const std::string& file : layout.required_files) {
    struct stat st {};
    // lstat with S_ISREG means a symlink or folder in a required place counts as missing.
    if (::lstat((tmp / file).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      return fail(CoreError(fmt::format("the package holds no {}", file)));
    }
  }
  if (::chmod(tmp.c_str(), 0755) != 0)
    return fail(errno_error(errno, "opening up the new version"));
  // Synced again so the permission change reaches disk with the unpacked tree.
  if (Status s = sync_path(tmp); !s.ok()) return fail(std::move(s).error());
  if (Status s = step(InstallStep::kUnpacked); !s.ok()) return fail(std::move(s).error());

  if (fs::exists(final_dir, ec)) {
    // Removing the current version's folder would delete the running tree, so reinstalling it is
    // refused.
    if (same_target(current, final_dir)) {
      return fail(CoreError(fmt::format("version {} is already the installed one", version)));
    }
    fs::remove_all(final_dir, ec);  // an earlier install that never became current
  }
  if (::rename(tmp.c_str(), final_dir.c_str()) != 0) {
    return fail(
        errno_error(errno, fmt::format("moving the new version to {}", final_dir.string())));
  }
  placed = true;
  // Syncing versions/ makes the rename durable before `current` can name the folder.
  if (Status s = sync_path(versions); !s.ok()) return fail(std::move(s).error());
  if (Status s = step(InstallStep::kPlaced); !s.ok()) return fail(std::move(s).error());

  // The target is relative to the root, so `current` resolves inside the install folder wherever
  // it lies.
  fs::path target = fs::path("versions") / std::string(version);
  if (::symlink(target.c_str(), link_tmp.c_str()) != 0) {
    return fail(CoreError(install_write_error(root, errno)));
  }
  if (Status s = step(InstallStep::kLinked); !s.ok()) return fail(std::move(s).error());
  // The new link lies in the same folder as `current`, so rename replaces it in one step and
  // `current` never goes missing.
  if (::rename(link_tmp.c_str(), current.c_str()) != 0) {
    return fail(
        errno_error(errno, fmt::format("switching {} to the new version", current.string())));
  }
  // From here on the new version is the installed one; a failure to sync is still reported.
  if (Status s = sync_path(root); !s.ok()) {
    return std::move(s).error().context(fmt::format("installing version {}", version));
  }
  // A hook failure after the swap skips pruning but leaves the new version installed.
  if (Status s = step(InstallStep::kSwapped); !s.ok()) return s;

  // Keep the new version and the one that ran before (it is still running); drop older ones.
  std::set<std::string> keep{std::string(version), before.filename().string()};
  // Everything else in versions/, stale temporary folders included, is removed, and removal errors
  // are ignored.
  for (const fs::path& entry : entries_of(versions)) {
    if (!keep.count(entry.filename().string())) fs::remove_all(entry, ec);
  }
  return {};
}

}  // namespace cairn::updates
