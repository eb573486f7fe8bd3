#include "core/store/groups.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <map>
#include <set>
#include <string_view>
#include <unordered_set>

#include "core/store/sharing.h"

namespace cairn::store {

namespace {

// A group as stored by the last computation; its anchor is not needed.
struct OldGroup {
  int64_t anchor = 0;
  int64_t number = 0;
  std::optional<std::string> name;
  std::set<int64_t> projects;
  std::string stored;  // the projects as the row holds them
};

// A whole decimal 64-bit integer with an optional sign and nothing else (no blanks).
std::optional<int64_t> parse_id(std::string_view piece) {
  if (piece.starts_with('+')) {
    piece.remove_prefix(1);
    if (piece.starts_with('-')) return std::nullopt;  // from_chars would take "+-5"
  }
  int64_t value = 0;
  auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  if (ec != std::errc() || end != piece.data() + piece.size() || piece.empty()) return std::nullopt;
  return value;
}

// The ids of a stored "projects" text; pieces that are not whole ids are skipped.
std::set<int64_t> parse_projects(std::string_view text) {
  std::set<int64_t> ids;
  while (true) {
    size_t comma = text.find(',');
    if (auto id = parse_id(text.substr(0, comma))) ids.insert(*id);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return ids;
}

// Union-find over project ids in which the smaller root always wins, so every component's root is
// its smallest id.
class Components {
 public:
  void join(int64_t a, int64_t b) {
    int64_t root_a = find(a);
    int64_t root_b = find(b);
    if (root_a == root_b) return;
    if (root_a < root_b) {
      parent_[root_b] = root_a;
    } else {
      parent_[root_a] = root_b;
    }
  }

  // Components of two or more ids, each ascending, ordered by their smallest id.
  std::vector<std::vector<int64_t>> groups() {
    std::map<int64_t, std::vector<int64_t>> by_root;
    for (const auto& [id, parent] : parent_) by_root[find(id)].push_back(id);
    std::vector<std::vector<int64_t>> out;
    for (auto& [root, ids] : by_root) {
      if (ids.size() >= 2) out.push_back(std::move(ids));
    }
    return out;
  }

 private:
  int64_t find(int64_t id) {
    parent_.try_emplace(id, id);
    int64_t root = id;
    while (parent_[root] != root) root = parent_[root];
    while (parent_[id] != root) id = std::exchange(parent_[id], root);
    return root;
  }

  std::map<int64_t, int64_t> parent_;  // ordered: groups() lists ids ascending
};

std::string projects_text(const std::vector<int64_t>& ids) {
  std::string out;
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i) out += ',';
    out += std::to_string(ids[i]);
  }
  return out;
}

}  // namespace

Result<std::vector<ProjectGroup>> recompute_project_groups(DbConnection& conn) {
  CAIRN_TRY(std::vector<int64_t> visible_ids,
            conn.query_all("SELECT id FROM projects WHERE hidden_at IS NULL",
                           [](const sql::Row& row) { return row.get_int(0); }));
  std::unordered_set<int64_t> visible(visible_ids.begin(), visible_ids.end());
  CAIRN_TRY(std::vector<ProjectLink> links, list_project_links(conn));

  Components components;
  for (const ProjectLink& link : links) {
    if (visible.contains(link.a) && visible.contains(link.b)) components.join(link.a, link.b);
  }
  std::vector<ProjectGroup> groups;
  for (std::vector<int64_t>& ids : components.groups()) {
    ProjectGroup group;
    group.anchor = ids.front();
    group.projects = std::move(ids);
    groups.push_back(std::move(group));
  }

  CAIRN_TRY(std::vector<OldGroup> old,
            conn.query_all("SELECT anchor, number, name, projects FROM project_groups",
                           [](const sql::Row& row) -> Result<OldGroup> {
                             OldGroup group;
                             CAIRN_TRY(group.anchor, row.get_int(0));
                             CAIRN_TRY(group.number, row.get_int(1));
                             CAIRN_TRY(group.name, row.get_opt_text(2));
                             CAIRN_TRY(group.stored, row.get_text(3));
                             group.projects = parse_projects(group.stored);
                             return group;
                           }));

  // Each old group's number and name go to the new group that overlaps it most, one to one, so a
  // group keeps its identity as it grows, shrinks, merges or splits.
  struct Candidate {
    size_t overlap;
    size_t fresh;  // index into groups
    size_t old;    // index into old
  };
  std::vector<Candidate> candidates;
  for (size_t i = 0; i < groups.size(); ++i) {
    for (size_t j = 0; j < old.size(); ++j) {
      size_t overlap = std::count_if(groups[i].projects.begin(), groups[i].projects.end(),
                                     [&](int64_t id) { return old[j].projects.contains(id); });
      if (overlap > 0) candidates.push_back({overlap, i, j});
    }
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [&](const Candidate& x, const Candidate& y) {
                     if (x.overlap != y.overlap) return x.overlap > y.overlap;
                     bool x_named = old[x.old].name.has_value();
                     bool y_named = old[y.old].name.has_value();
                     if (x_named != y_named) return x_named;
                     return old[x.old].number < old[y.old].number;
                   });
  std::vector<bool> fresh_matched(groups.size(), false);
  std::vector<bool> old_matched(old.size(), false);
  std::set<int64_t> taken;
  for (const Candidate& c : candidates) {
    if (fresh_matched[c.fresh] || old_matched[c.old]) continue;
    fresh_matched[c.fresh] = old_matched[c.old] = true;
    groups[c.fresh].number = old[c.old].number;
    groups[c.fresh].name = old[c.old].name;
    taken.insert(old[c.old].number);
  }
  for (size_t i = 0; i < groups.size(); ++i) {
    if (fresh_matched[i]) continue;
    int64_t number = 1;
    while (taken.contains(number)) ++number;
    groups[i].number = number;
    taken.insert(number);
  }

  // The map asks for the groups on every visit: rows that already say the same are left alone, so
  // a visit commits nothing and other connections' kept reads (which follow the file's version)
  // stay valid.
  const bool unchanged =
      old.size() == groups.size() && std::all_of(groups.begin(), groups.end(), [&](const auto& g) {
        return std::any_of(old.begin(), old.end(), [&](const OldGroup& o) {
          return o.anchor == g.anchor && o.number == g.number && o.name == g.name &&
                 o.stored == projects_text(g.projects);
        });
      });
  if (!unchanged) {
    CAIRN_TRY(sql::Transaction tx, sql::Transaction::begin(conn));
    CAIRN_CHECK(conn.execute("DELETE FROM project_groups"));
    CAIRN_TRY(
        sql::Statement insert,
        conn.prepare("INSERT INTO project_groups (anchor, number, name, projects) VALUES (?1, "
                     "?2, ?3, ?4)"));
    for (const ProjectGroup& group : groups) {
      CAIRN_CHECK(insert.reset());
      CAIRN_CHECK(
          insert.bind_all(group.anchor, group.number, group.name, projects_text(group.projects)));
      CAIRN_CHECK(insert.run());
    }
    CAIRN_CHECK(tx.commit());
  }

  std::stable_sort(groups.begin(), groups.end(), [](const ProjectGroup& x, const ProjectGroup& y) {
    return x.number < y.number;
  });
  return groups;
}

}  // namespace cairn::store
