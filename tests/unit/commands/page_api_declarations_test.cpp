// docs/zel.d.ts, the page API's TypeScript declarations, against the commands the client registers:
// it must declare every command a page may call and nothing else.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/startup.hpp"
#include "commands/table.hpp"
#include "config/permissions.hpp"
#include "support/scratch.hpp"

namespace {

using Names = std::set<std::string>;

// The contents of the string literals ('…', "…" and `…`) of TypeScript source; comments are skipped.
std::vector<std::string> string_literals(std::string_view source) {
  std::vector<std::string> literals;
  std::size_t i = 0;
  while (i < source.size()) {
    if (source.substr(i, 2) == "//") {
      // With no newline left, find gives npos, which is past every index and ends the loop.
      i = source.find('\n', i);
    } else if (source.substr(i, 2) == "/*") {
      // The search starts two characters on, so the star of the opening marker cannot also count
      // as part of the closing one.
      i = source.find("*/", i + 2);
      if (i != std::string_view::npos) i += 2;
    } else if (source[i] == '"' || source[i] == '\'' || source[i] == '`') {
      const char quote = source[i++];
      std::string literal;
      while (i < source.size() && source[i] != quote) {
        // The backslash is dropped and the next character kept as it stands, so an escaped quote
        // does not end the literal. Escapes are not decoded: a backslash before n yields a plain
        // n.
        if (source[i] == '\\' && i + 1 < source.size()) ++i;
        literal += source[i++];
      }
      literals.push_back(std::move(literal));
      // Without this step the closing quote would open a new literal. After an unterminated
      // literal it lands past the end and the loop stops.
      ++i;
    } else {
      ++i;
    }
  }
  return literals;
}

std::string listed(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += "\n  " + name;
  return text;
}

// Works one way only: {x, y} against {y} gives {x}, and the reverse gives nothing. set_difference
// needs sorted inputs, which std::set provides.
std::vector<std::string> only_in(const Names& a, const Names& b) {
  std::vector<std::string> out;
  std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
  return out;
}

TEST(PageApiDeclarations, DeclareExactlyTheCommandsAPageMayCall) {
  const std::string source = zel::test::read_text(ZEL_DTS_PATH);
  ASSERT_FALSE(source.empty()) << "cannot read " << ZEL_DTS_PATH;
  Names declared;
  for (std::string& literal : string_literals(source)) {
    // The prefix drops unrelated literals, and the set folds repeated mentions of one command into
    // one.
    if (literal.starts_with("plugin:")) declared.insert(std::move(literal));
  }

  // The groups as the client registers them at start.
  const std::vector<zel::CommandGroup> groups = zel::app::page_command_groups();
  for (const zel::CommandGroup& group : groups) {
    // A dispatcher that is not a table lists no names, so its commands would be missing from the
    // registered names below.
    EXPECT_FALSE(zel::commands::table_command_names(group.dispatch).empty())
        << "group " << group.name << " lists no commands";
  }
  const std::vector<std::string> registered_list = zel::commands::page_command_names(groups);
  const Names registered(registered_list.begin(), registered_list.end());
  Names granted;
  for (const zel::config::GrantRow& row : zel::config::grant_table()) {
    // A row with no grants lets no page call its command, so it counts as not granted.
    if (!row.grants.empty()) granted.insert(row.command);
  }
  // A command must be both held by a group and granted. One that is registered without a grant
  // must therefore stay undeclared.
  Names callable;
  std::set_intersection(registered.begin(), registered.end(), granted.begin(), granted.end(),
                        std::inserter(callable, callable.end()));

  EXPECT_EQ(declared, callable) << "declared in docs/zel.d.ts, but no page may call it:"
                                << listed(only_in(declared, callable))
                                << "\na page may call it, but docs/zel.d.ts does not declare it:"
                                << listed(only_in(callable, declared));
  // A grant for a command no group holds would be declared nowhere and answer "not found".
  EXPECT_EQ(only_in(granted, registered), std::vector<std::string>())
      << "granted, but no group holds it:" << listed(only_in(granted, registered));
}

TEST(PageCommandNames, ListTableCommandsUnderTheirGroupOnly) {
  const auto answer = [](const zel::CommandCall&) -> zel::CommandAnswer { return nlohmann::json(nullptr); };
  const std::vector<zel::CommandGroup> groups = {
      {"first", zel::commands::table_dispatcher({{"b", answer}, {"a", answer}})},
      {"empty", zel::commands::table_dispatcher({})},
      // A dispatcher that is not a table has no list to give.
      {"hand-made",
       [](std::string_view, const zel::CommandCall&) -> std::optional<zel::CommandAnswer> {
         return std::nullopt;
       }},
      {"second", zel::commands::table_dispatcher({{"c", answer}})},
  };
  // Groups keep their order and so do the commands inside a table, b before a, without sorting.
  // The empty and hand-made groups add nothing.
  EXPECT_EQ(zel::commands::page_command_names(groups),
            (std::vector<std::string>{"plugin:first|b", "plugin:first|a", "plugin:second|c"}));
}

}  // namespace
