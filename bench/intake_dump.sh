#!/usr/bin/env bash
# Prints every row of a cairn.db that the import or the usage scan wrote, in a form that two runs
# over the same tree give byte for byte alike whatever their timing: every table in full, ordered
# by all its columns, without the clock columns (when a row was written, not what it says), with
# memory ids (random) replaced by their memories' source paths, and the full-text index as its
# terms and their places (fts5vocab), not its segments, whose layout depends on when they were
# flushed. Compare two databases made by two builds of the import or the usage scan:
#
#   bench/intake_dump.sh before/cairn.db > before.txt
#   bench/intake_dump.sh after/cairn.db > after.txt && cmp before.txt after.txt
set -euo pipefail
if [[ $# -ne 1 || ! -f $1 ]]; then
  echo "usage: bench/intake_dump.sh CAIRN_DB" >&2
  exit 2
fi
db=$1
clock="'created_at','updated_at','last_seen_at','changed_at','scanned_at','dismissed_at','at','ts'"
# The memory id columns, each shown as the memory's source path (or its name when it has none).
memory_id() { echo "COALESCE((SELECT 'memory:' || COALESCE(m.source_path, m.name) FROM memories m WHERE m.id = $1), $1)"; }

tables=$(sqlite3 "$db" "SELECT name FROM sqlite_master WHERE type = 'table'
  AND name NOT LIKE 'sqlite_%' AND name NOT LIKE 'memories_fts%' ORDER BY name")
for table in $tables; do
  columns=()
  while IFS= read -r column; do
    case "$table.$column" in
      memories.id | memory_versions.memory_id | events.memory_id | memory_shares.memory_id)
        columns+=("$(memory_id "\"$column\"")")
        ;;
      sync_dirty.ref) columns+=("CASE WHEN kind = 'memory' THEN $(memory_id ref) ELSE ref END") ;;
      settings.value) columns+=("CASE WHEN key = 'usage_updated_at' THEN '(time)' ELSE value END") ;;
      *) columns+=("\"$column\"") ;;
    esac
  done < <(sqlite3 "$db" "SELECT name FROM pragma_table_info('$table') WHERE name NOT IN ($clock)")
  select=$(IFS=,; echo "${columns[*]}")
  echo "== $table"
  sqlite3 -separator '|' "$db" "SELECT $select FROM \"$table\" ORDER BY $(seq -s, 1 ${#columns[@]})"
done
echo "== memories_fts (term, row, column, offset)"
sqlite3 -separator '|' "$db" "CREATE VIRTUAL TABLE temp.fts_terms USING fts5vocab(main, memories_fts, 'instance');
  SELECT term, doc, col, offset FROM temp.fts_terms ORDER BY 1, 2, 3, 4;"
