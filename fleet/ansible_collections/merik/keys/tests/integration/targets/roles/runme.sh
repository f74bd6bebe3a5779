#!/usr/bin/env bash
# The collection's roles composed into a site's own plays, end to end on
# three local hosts, each with a simulated module: a listing, the requests,
# a rollout stopped by a refused response and resumed, a host the site's own
# step refused before the load, and a play without merik_fleet_dir stopped by
# the roles' argument check before any module is touched.
set -eu -o pipefail
here=$(cd "$(dirname "$0")" && pwd)
files=$here/../setup_merik_sim/files
work=$OUTPUT_DIR/roles
fleet=$work/fleet
rm -rf "$work"
mkdir -p "$work"
declare -A sims=()
stop_sims() {
  local pid
  for pid in "${sims[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  wait
}
trap stop_sims EXIT

# start_sim NAME [OPTION...]: a simulated module over TCP, and its host's working directory.
start_sim() {
  local name=$1 dir=$work/sims/$1
  shift
  mkdir -p "$dir" "$work/hosts/$name/etc"
  merik-sim --tcp 127.0.0.1:0 --ready-file "$dir/ready" --record "$dir/commands" "$@" </dev/null >/dev/null 2>"$dir/log" &
  sims[$name]=$!
  for _ in $(seq 300); do [[ -s $dir/ready ]] && break; sleep 0.1; done
  [[ -s $dir/ready ]] || { echo "roles: merik-sim for $name did not get ready: $(cat "$dir/log")" >&2; exit 1; }
  printf 'device = "%s"\n' "$(head -n1 "$dir/ready")" >"$work/hosts/$name/etc/merik.toml"
}
start_sim site-a "$files/site-a.toml"
start_sim site-c "$files/site-c.toml"
start_sim empty

# inventory FILE [FLEET_DIR]: the three hosts; without FLEET_DIR no merik_fleet_dir.
inventory() {
  cat >"$1" <<INVENTORY
all:
  vars:
    ansible_connection: local
    ansible_python_interpreter: "{{ ansible_playbook_python }}"
    merik_bin: "$(dirname "$(command -v merik-keyprn)")"
    merik_kmc_public_key: "$files/kmc-public-key.txt"
    ${2:+merik_fleet_dir: \"$2\"}
  children:
    merik:
      hosts:
        site-a: {merik_dir: "$work/hosts/site-a"}
        site-c: {merik_dir: "$work/hosts/site-c"}
        empty: {merik_dir: "$work/hosts/empty"}
INVENTORY
}
inventory "$work/inventory.yml" "$fleet"
inventory "$work/nodir.yml"

# play NAME EXPECTED_STATUS PLAYBOOK [ARGUMENT...]: runs a play, its output in NAME.log.
play() {
  local name=$1 want=$2 status=0
  shift 2
  ansible-playbook -i "$work/inventory.yml" "$@" >"$work/$name.log" 2>&1 || status=$?
  if [[ $status != "$want" ]]; then
    tail -n 40 "$work/$name.log" >&2
    fail "$name: exit status $status, expected $want"
  fi
}
fail() { echo "roles: FAILED: $*" >&2; exit 1; }
# rows FILE: the report's rows, their first five columns joined by "|", on one line.
rows() { cut -d, -f1-5 "$1" | tr '\n' ' '; }
expect_rows() {
  local file=$1 actual
  shift
  actual=$(rows "$file")
  [[ $actual == "$* " ]] || fail "$file: rows $actual, expected $*"
}
commands() { cat "$work"/sims/*/commands | wc -l; }

echo "roles: the listing"
play list 0 "$here/list.yml"
expect_rows "$fleet/inventory/summary.csv" "host,result,keys,exit_status,reason" \
  "site-a,listed,2,0," "site-c,listed,3,0," "empty,listed,0,0,"

echo "roles: no merik_fleet_dir: the argument check stops every host first"
sent=$(commands)
status=0
ansible-playbook -i "$work/nodir.yml" "$here/list.yml" >"$work/nodir.log" 2>&1 || status=$?
[[ $status == 2 ]] || fail "nodir: exit status $status, expected 2"
[[ $(grep -c 'missing required arguments: merik_fleet_dir' "$work/nodir.log") == 3 ]] ||
  fail "the argument check did not name merik_fleet_dir for every host"
[[ $(commands) == "$sent" ]] || fail "a module received a command before the argument check"

echo "roles: the requests"
play request 0 "$here/request.yml"
expect_rows "$fleet/requests/report.csv" "host,result,exit_status,reason,message" \
  "site-a,requested,0,,$fleet/requests/site-a.txt" "site-c,requested,0,,$fleet/requests/site-c.txt" \
  "empty,requested,0,,$fleet/requests/empty.txt"

mkdir -p "$fleet/responses"
for host in site-a site-c empty; do
  merik-sim respond --sgc 600727 --count 2 "$fleet/requests/$host.txt" >"$fleet/responses/$host.txt"
done
cp "$fleet/responses/site-c.txt" "$work/good-site-c.txt"
sed -i '3s/;KRN1;/;KRN9;/' "$fleet/responses/site-c.txt"

echo "roles: a rollout one host at a time stops at the refused response"
play stopped 2 "$here/rollout.yml" -e '{"rollout_batches": [1]}'
expect_rows "$fleet/load/report.csv" "host,result,keys,exit_status,reason" \
  "site-a,loaded,2,0," "site-c,failed,,1,program failed" "empty,not reached,,,"
grep -qF -f <(grep '^VKL1;' "$fleet"/responses/*.txt "$work/good-site-c.txt" | cut -d: -f2-) \
  "$work/stopped.log" "$fleet/load/report.csv" && fail "a key line is in the output or the report"

echo "roles: resumed with the response mended, a host refused by the site's own step first"
cp "$work/good-site-c.txt" "$fleet/responses/site-c.txt"
play refused 2 "$here/rollout.yml" -e '{"site_refuses": ["empty"]}'
expect_rows "$fleet/load/report.csv" "host,result,keys,exit_status,reason" \
  "site-a,holds,2,0," "site-c,loaded,2,0," "empty,failed,,,no result"
grep -q 'SM?KR' "$work/sims/empty/commands" && fail "the refused host's module got a load command"

echo "roles: the rollout finished, then run again"
play finished 0 "$here/rollout.yml"
expect_rows "$fleet/load/report.csv" "host,result,keys,exit_status,reason" \
  "site-a,holds,2,0," "site-c,holds,2,0," "empty,loaded,2,0,"
play again 0 "$here/rollout.yml"
[[ $(grep -cE '^(site-a|site-c|empty) +:.* changed=0 ' "$work/again.log") == 3 ]] ||
  fail "a finished rollout run again changed something"
echo "roles: all passed"
