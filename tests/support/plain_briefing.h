// The briefing gathered the plain way, as an oracle for build_briefing: one query_briefing_section
// per section with the section conditions written out, the other projects from
// other_shared_projects, then assemble_briefing. build_briefing reads the same rows in one pass;
// on data where no two memories tie on the sort keys both must give the same bytes.
#pragma once

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <utility>

#include "core/intake/chats.h"
#include "core/store/projects.h"
#include "core/store/settings.h"
#include "core/views/briefing.h"

namespace cairn::testing {

inline Result<views::Briefing> plain_briefing(store::DbConnection& conn,
                                              const store::ProjectSummary& project) {
  views::BriefingInputs in;
  in.project = project;
  in.budget = views::briefing_budget(conn);
  auto add = [&](std::string heading, std::string_view fragment,
                 const views::SectionArg& arg = {}) -> Status {
    CAIRN_TRY(auto rows, views::query_briefing_section(conn, fragment, project.id, arg));
    views::BriefingSection section{std::move(heading), {}};
    for (const store::Memory& m : rows) section.entries.push_back(views::briefing_entry(m));
    in.sections.push_back(std::move(section));
    return {};
  };
  CAIRN_CHECK(add("Global: applies to every project", "m.scope = 'global'"));
  for (const std::string& topic : project.topics) {
    CAIRN_CHECK(
        add("Topic: " + topic, "m.scope = 'topic' AND m.topic = ?2", std::string_view(topic)));
  }
  CAIRN_CHECK(add("This project: " + project.name,
                  "m.scope = 'project' AND m.project_id = ?1 AND m.author != 'import'"));
  CAIRN_CHECK(add("Shared with this project (ideas the user shared from other projects)",
                  "m.id IN (SELECT memory_id FROM memory_shares WHERE project_id IS ?1) AND "
                  "m.scope != 'global'"));
  CAIRN_TRY(auto connected, intake::public_projects_with_links(conn, project.id));
  for (const intake::ConnectedProject& c : connected) {
    CAIRN_CHECK(add(fmt::format("Connected project {} (the user joined it to this one)", c.name),
                    "m.project_id = ?2 AND m.scope != 'global'", c.id));
  }
  CAIRN_TRY(in.removed, store::is_project_hidden(conn, project.id));
  auto auto_ideas = store::get_setting(conn, "auto_ideas");
  in.auto_ideas = !(auto_ideas.ok() && auto_ideas->has_value() && **auto_ideas == "off");
  CAIRN_TRY(in.others, views::other_shared_projects(conn, project.id));
  return views::assemble_briefing(in);
}

}  // namespace cairn::testing
