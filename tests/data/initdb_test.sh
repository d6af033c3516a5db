#!/bin/bash
# db/initdb makes a complete main database, refuses to overwrite a file, and the file it
# makes can be open in two processes at once.
#     initdb_test.sh DB_FOLDER
set -u

dbdir="${1:?usage: initdb_test.sh DB_FOLDER}"
work="$(mktemp -d)"
holder_pid=""
cleanup() {
    exec 3>&- 2>/dev/null
    if [ -n "$holder_pid" ] && kill -0 "$holder_pid" 2>/dev/null; then
        kill "$holder_pid" 2>/dev/null
        wait "$holder_pid" 2>/dev/null
    fi
    rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# shellcheck source=/dev/null
. "$dbdir/fbenv"
# The test's database is its own: its processes share a lock folder of their own.
export FIREBIRD_LOCK="$work/lock"
db="$work/main.fdb"
sql() { isql-fb -q -ch UTF8 -user SYSDBA "$db" 2>&1; }

# --- creation
if ! out=$("$dbdir/initdb" "$db" --demo 2>&1); then
    echo "FAIL: initdb: $out" >&2
    exit 1
fi

# --- every table and view
relations=$(echo "set list on; select trim(rdb\$relation_name) as R from rdb\$relations
    where coalesce(rdb\$system_flag, 0) = 0;" | sql | sed -n 's/^R *//p')
for t in UNITTREE MODULE MODULE_LIST DEFVALUE SQL_CORE ACTDEF ACTREC VIEW_ACTRECMOD \
    VIEW_ACTRECMOD_ALLDATA ORV_REGEDDEV ORV_UNREGEDDEV ORV_MASRDEV ORV_AUTHLST REROR_UID \
    REROR_UNREGUID REROR_LOG GWCTRL MODULE_QUERYSTATE; do
    grep -qx "$t" <<<"$relations" || fail "table or view $t missing"
done

# --- every named statement
cats=$(echo "set list on; select CAT as C from sql_core where char_length(trim(SQLDATA)) > 0;" |
    sql | sed -n 's/^C *//p')
for c in GetUnitTreeMainID GetModMainid QueryUnitTreeNodeBymainid UpdateFullTextSeach \
    QueryAllModuleHandle AppendModule UpdateModule Query_UpdateModule; do
    grep -qx "$c" <<<"$cats" || fail "sql_core statement $c missing"
done

# --- the three module types, offered, with a default configuration
types=$(echo "set list on; select MODULE_HANDLE as H from module_list where STATE = 0
    and char_length(MODULE_PARAMS) > 0 and MODULE_PARAMS containing ascii_char(13) || ascii_char(10)
    order by SORTID;" | sql | sed -n 's/^H *//p' | tr '\n' ' ')
[ "$types" = "MT_ORVANE MT_DIDAV MT_GWCTRL " ] || fail "module_list offers '$types'"

roots=$(echo "set list on; select count(*) as N from DEFVALUE where DEFNAME = 'ROOTLIST';" |
    sql | sed -n 's/^N *//p')
[ "${roots:-0}" -ge 2 ] || fail "ROOTLIST has ${roots:-no} categories"

# --- an existing file is left alone
before=$(md5sum <"$db")
if "$dbdir/initdb" "$db" >/dev/null 2>&1; then
    fail "initdb overwrote an existing file"
else
    [ $? -eq 1 ] || fail "initdb on an existing file did not exit with 1"
fi
[ "$(md5sum <"$db")" = "$before" ] || fail "initdb changed an existing file"
: >"$work/empty.fdb"
"$dbdir/initdb" "$work/empty.fdb" >/dev/null 2>&1 && fail "initdb took an existing empty file"
[ -s "$work/empty.fdb" ] && fail "initdb wrote into an existing empty file"

# --- two processes at once: one holds the file, the other reads and writes it
mkfifo "$work/in"
isql-fb -q -ch UTF8 -user SYSDBA "$db" <"$work/in" >"$work/holder.out" 2>&1 &
holder_pid=$!
exec 3>"$work/in"
wait_holder() { # waits (bounded) for text in the holder's output
    for _ in $(seq 300); do
        grep -q "$1" "$work/holder.out" && return 0
        kill -0 "$holder_pid" 2>/dev/null || return 1
        sleep 0.1
    done
    return 1
}
echo "set list on; select 'holder-ready' as M from rdb\$database;" >&3
wait_holder holder-ready || fail "holder did not open the database: $(cat "$work/holder.out")"

out=$(echo "insert into DEFVALUE (DEFNAME, DEFVALUE, SORTID) values ('SHARE', '第二进程', 1); commit;
    set list on; select count(*) as N from module_list;" | sql)
grep -q '^N *3$' <<<"$out" || fail "second process could not use the held file: $out"

echo "commit; select DEFVALUE as V from DEFVALUE where DEFNAME = 'SHARE';" >&3
wait_holder '第二进程' || fail "holder does not see the second process's row: $(cat "$work/holder.out")"

exec 3>&-
wait "$holder_pid"
rc=$?
holder_pid=""
[ $rc -eq 0 ] || fail "holder ended with $rc: $(cat "$work/holder.out")"
grep -q 'Statement failed' "$work/holder.out" && fail "holder: $(cat "$work/holder.out")"

[ $failures -eq 0 ] && echo "initdb test passed"
exit $((failures > 0))
