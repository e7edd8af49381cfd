#!/bin/sh
# A fleet on real engines: 50 machines, each a private network namespace
# with its own kelvo (real ping, a check every second) and its own node
# exporter, whose textfile collector serves that kelvo's metrics file. One
# Prometheus server, in a namespace of its own that is the site, scrapes
# the 50 exporters and sends every sample with remote_write to a
# VictoriaMetrics server, the fleet's long-term store; vmalert evaluates
# the shipped rules on that store and writes what they give back into it.
#
# Ten machines lose their line for known times, some twice: either the
# link itself (then Prometheus cannot scrape the machine either) or only
# the way to the target (the machine is still scraped). Prometheus is
# stopped for two minutes during one outage and started again; one kelvo
# is stopped, another machine's metrics file removed. From the query API
# of VictoriaMetrics the test then asserts that each machine's downtime
# from the counters is what its kelvo recorded in its history, that the
# fleet's ratio is their sum, and which alerts fired; it prints what the
# whole set-up measured.
#
#   tests/fleet/fleet.sh [path/to/kelvo]        (make check-fleet)
#   tests/fleet/fleet.sh --can-run              only whether it could run
#
# Needs Linux, root, and the programs that scripts/ensure-deps installs;
# without them it says why and ends with 77 (in CI it fails instead).
# FLEET_KEEP=1 keeps the scratch directory and names it.
# shellcheck source-path=SCRIPTDIR/../packaging
. "$(dirname "$0")/../packaging/lib.sh"

[ "$(uname -s)" = Linux ] || skip "the fleet test needs Linux network namespaces"
[ "$(id -u)" = 0 ] || skip "the fleet test needs root, for network namespaces and ping every 0.2 s"
for program in ip ping curl jq prometheus promtool prometheus-node-exporter victoria-metrics vmalert; do
	command -v "$program" >/dev/null 2>&1 ||
		skip "the fleet test needs $program; scripts/ensure-deps test installs it"
done

[ "${1:-}" != --can-run ] || exit 0

# Every kelvo reads a system configuration file first, whose settings
# would join the test's own: the rest runs where neither exists.
if [ "${1:-}" != --isolated ]; then
	kelvo=${1:-$KELVO_BINARY}
	[ -x "$kelvo" ] || fail "no kelvo at $kelvo; run make first"
	[ -z "${FLEET_KEEP:-}" ] || trap - EXIT
	isolated sh "$0" --isolated "$(realpath "$kelvo")"
	exit
fi
kelvo_source=$2

machines=50
started=$(date +%s.%N)
run=kf$$
site=$run-site
vm_url=http://127.0.0.1:8428
# The check every second that the configuration file allows; the
# command line would refuse it.
kelvo_settings='interval=1
dinterval=1
pint=0.2
pwait=1
nobeep=true
quiet=true'

say() { echo "fleet: $*"; }

# The processes this run started, "pid program" a line, and the
# namespaces it made; the cleanup ends and removes those, and only those.
: >"$scratch/pids"
: >"$scratch/namespaces"
cleanup() {
	while read -r pid program; do
		runs_program "$pid" "$program" && kill -s TERM "$pid"
	done <"$scratch/pids"
	left=50
	while [ "$left" -gt 0 ]; do
		alive=0
		while read -r pid program; do
			runs_program "$pid" "$program" && alive=1
		done <"$scratch/pids"
		[ "$alive" = 0 ] && break
		sleep 0.2
		left=$((left - 1))
	done
	while read -r pid program; do
		runs_program "$pid" "$program" && kill -s KILL "$pid"
	done <"$scratch/pids"
	while read -r ns; do ip netns del "$ns" 2>/dev/null; done <"$scratch/namespaces"
	if [ -n "${FLEET_KEEP:-}" ]; then echo "fleet: kept $scratch" >&3; fi
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

# start PROGRAM-PATH LOG NAMESPACE ARGS...: runs the program in the
# namespace in the background and remembers it. `ip netns exec` becomes
# the program, so the id is the program's.
start() {
	program=$1 log=$2 ns=$3
	shift 3
	ip netns exec "$ns" "$program" "$@" </dev/null >"$log" 2>&1 &
	echo "$! $program" >>"$scratch/pids"
	last_pid=$!
}

# stop PID PROGRAM: SIGTERM, then waits up to 30 s for the end.
stop() {
	signal_own TERM "$1" "$2"
	left=150
	while runs_program "$1" "$2"; do
		left=$((left - 1))
		[ "$left" -gt 0 ] || fail "$2 ($1) did not end within 30 s of SIGTERM"
		sleep 0.2
	done
}

netns() {
	ip netns add "$1" || fail "cannot add the network namespace $1"
	echo "$1" >>"$scratch/namespaces"
	ip -n "$1" link set lo up
	# Addresses that survive their link going down and need no duplicate
	# detection, so that a line that comes back is usable at once.
	for c in all default; do
		ip netns exec "$1" sysctl -qw "net.ipv6.conf.$c.keep_addr_on_down=1" "net.ipv6.conf.$c.accept_dad=0"
	done
}

# A query of VictoriaMetrics at TIME (default now); prints the answer.
vm() {
	ip netns exec "$site" curl -sf --max-time 20 "$vm_url/api/v1/query" \
		--data-urlencode "query=$1" ${2:+--data-urlencode "time=$2"}
}
# The same, one line per result: instance, family, value (tab-separated;
# an instance 198.18.N.2:9100 as N).
vm_rows() {
	vm "$@" | jq -r '.data.result[] | [(.metric.instance // "" | sub("^198\\.18\\.";"") |
		sub("\\.2:9100$";"")), .metric.family // "", .value[1]] | @tsv'
}
vm_value() { vm "$@" | jq -r '.data.result[0].value[1] // empty'; }

# wait_until SECONDS COMMAND...: polls the command every second until it
# succeeds; false when the time is over.
wait_until() {
	deadline=$(($(date +%s) + $1))
	shift
	until "$@"; do
		[ "$(date +%s)" -lt "$deadline" ] || return 1
		sleep 1
	done
}

passed=0
failed=0
check() {
	if [ "$1" = ok ]; then
		passed=$((passed + 1))
		say "ok: $2"
	else
		failed=$((failed + 1))
		say "FAILED: $2"
	fi
}

mkdir -p "$scratch/targets"
cp "$kelvo_source" "$scratch/kelvo"
kelvo=$scratch/kelvo

# The site: Prometheus, VictoriaMetrics and vmalert on its loopback. The
# fleet's target is an address of the site, reached over each machine's
# own link: 198.19.0.1 and fd5e:ffff::1.
netns "$site"
ip -n "$site" addr add 198.19.0.1/32 dev lo
ip -n "$site" addr add fd5e:ffff::1/128 dev lo

k=1
targets=""
while [ "$k" -le "$machines" ]; do
	m=$(printf 'm%02d' "$k")
	ns=$run-$m
	dir=$scratch/$m
	mkdir -p "$dir/home" "$dir/textfile"
	netns "$ns"
	ip link add "$m" netns "$site" type veth peer name eth0 netns "$ns" ||
		fail "cannot link $ns to the site"
	ip -n "$site" addr add "198.18.$k.1/24" dev "$m"
	ip -n "$site" addr add "fd5e:0:0:$k::1/64" dev "$m" nodad
	ip -n "$ns" addr add "198.18.$k.2/24" dev eth0
	ip -n "$ns" addr add "fd5e:0:0:$k::2/64" dev eth0 nodad
	ip -n "$site" link set "$m" up
	ip -n "$ns" link set eth0 up
	ip -n "$ns" route add default via "198.18.$k.1"
	ip -n "$ns" -6 route add default via "fd5e:0:0:$k::1"
	printf '%s\nip=198.19.0.1\nip6=fd5e:ffff::1\nmetricsFile=%s\n' "$kelvo_settings" \
		"$dir/textfile/kelvo.prom" >"$dir/kelvo.conf"
	start "$(command -v prometheus-node-exporter)" "$dir/exporter.log" "$ns" \
		--web.listen-address="198.18.$k.2:9100" --collector.disable-defaults \
		--collector.textfile --collector.textfile.directory="$dir/textfile" \
		--web.disable-exporter-metrics
	# The subshell becomes ip, which becomes kelvo: one id.
	(cd "$dir" && HOME=$dir/home exec ip netns exec "$ns" "$kelvo" -config "$dir/kelvo.conf" -nd \
		</dev/null >"$dir/console" 2>&1) &
	echo "$! $kelvo" >>"$scratch/pids"
	echo "$!" >"$dir/pid"
	targets="$targets${targets:+, }'198.18.$k.2:9100'"
	k=$((k + 1))
done
echo "- targets: [$targets]" >"$scratch/targets/fleet.yml"

# Each kelvo's pid file names the process started for it.
k=1
while [ "$k" -le "$machines" ]; do
	m=$(printf 'm%02d' "$k")
	wait_for_file "$scratch/$m/home/.kelvo/kelvo.pid" || fail "kelvo of $m did not start: $(cat "$scratch/$m/console")"
	[ "$(head -n 1 "$scratch/$m/home/.kelvo/kelvo.pid")" = "$(cat "$scratch/$m/pid")" ] ||
		fail "the pid file of $m names another process: $(cat "$scratch/$m/home/.kelvo/kelvo.pid")"
	k=$((k + 1))
done

# The shipped example, pointed at this run's targets, store and pace.
example=$KELVO_SOURCE_DIR/dist/prometheus/prometheus.yml
sed -e 's|^  scrape_interval: 15s$|  scrape_interval: 5s|' \
	-e "s|/etc/prometheus/kelvo-nodes/\*.yml|$scratch/targets/*.yml|" \
	-e "s|http://victoria-metrics:8428/api/v1/write|$vm_url/api/v1/write|" \
	"$example" >"$scratch/prometheus.yml"
for want in 'scrape_interval: 5s' "$scratch/targets" "$vm_url"; do
	grep -qF "$want" "$scratch/prometheus.yml" || fail "the example $example no longer has what the test replaces ($want)"
done
promtool check config "$scratch/prometheus.yml" >"$scratch/promtool.log" 2>&1 ||
	fail "promtool check config: $(cat "$scratch/promtool.log")"

start "$(command -v victoria-metrics)" "$scratch/vm.log" "$site" -storageDataPath="$scratch/vm" \
	-httpListenAddr=127.0.0.1:8428 -search.latencyOffset=1s -search.disableCache
# Nothing receives its notifications: the alerts are read from the store.
# VictoriaMetrics takes a series as present while it has a sample within
# the query's step, by default 5 minutes; six scrape intervals let a
# series that is gone be gone half a minute later.
start "$(command -v vmalert)" "$scratch/vmalert.log" "$site" \
	-rule="$KELVO_SOURCE_DIR/dist/prometheus/kelvo-rules.yml" -datasource.url="$vm_url" \
	-remoteWrite.url="$vm_url" -notifier.url=http://127.0.0.1:9093 -evaluationInterval=5s \
	-datasource.queryStep=30s -httpListenAddr=127.0.0.1:8880
prometheus=$(command -v prometheus)
start_prometheus() {
	start "$prometheus" "$scratch/prometheus.log" "$site" --config.file="$scratch/prometheus.yml" \
		--storage.tsdb.path="$scratch/tsdb" --web.listen-address=127.0.0.1:9090
	prom_pid=$last_pid
}
start_prometheus
prom_started=$(date +%s)

# The pipeline works end to end: every machine's two families are in the
# store.
fleet_visible() { [ "$(vm_value 'count(kelvo_up)')" = $((machines * 2)) ]; }
wait_until 90 fleet_visible ||
	fail "the store did not get kelvo_up of all $machines machines: $(vm_value 'count(kelvo_up)'); $(tail -n 5 "$scratch/prometheus.log")"
t0=$(date +%s)
say "$machines machines scraped into the store after $(($(date +%s) - ${started%.*})) s"

# The run, in seconds from t0. Each line: when, what, which machine.
# Prometheus is stopped for two minutes during the outage of m07, which
# is seen before and after; m08's outage and the first of m10 fall wholly
# into that time, m09's and the second of m10 begin in it. m49's
# metrics go once Prometheus is back, as the five minutes of a pending
# alert begin anew after a gap.
#   link     the link is cut: the machine is not scraped either
#   upstream only the way to the target: an unreachable route
#   mend-*   the line is back
#   prometheus-stop/-start, kelvo-stop, metrics-remove
cat >"$scratch/schedule" <<'SCHEDULE'
0 upstream 7
3 prometheus-stop -
5 kelvo-stop 50
10 link 10
25 link-mend 10
30 link 8
40 upstream 4
55 upstream-mend 4
70 link-mend 8
100 upstream 9
110 link 10
123 prometheus-start -
125 kelvo-stop 49
125 metrics-remove 49
130 link 2
140 link-mend 10
140 link 1
150 link-mend 2
150 upstream-mend 9
150 upstream 3
160 link 5
170 upstream-mend 7
170 link-mend 1
170 upstream 6
180 upstream 4
190 link 2
195 upstream-mend 3
200 upstream-mend 6
210 upstream-mend 4
220 link-mend 2
220 link-mend 5
SCHEDULE

# The true times of each line's cuts: "machine down up" (seconds, with
# nanoseconds) in truth.
: >"$scratch/truth"
while read -r at what n; do
	now=$(date +%s.%N)
	pause=$(echo "$t0 $at $now" | awk '{ d = $1 + $2 - $3; print (d > 0 ? d : 0) }')
	sleep "$pause"
	m=-
	[ "$n" = - ] || m=$(printf 'm%02d' "$n")
	ns=$run-$m
	case $what in
	link) ip -n "$site" link set "$m" down ;;
	link-mend) ip -n "$site" link set "$m" up ;;
	upstream)
		ip -n "$ns" route add unreachable 198.19.0.1/32
		ip -n "$ns" -6 route add unreachable fd5e:ffff::1/128
		;;
	upstream-mend)
		ip -n "$ns" route del unreachable 198.19.0.1/32
		ip -n "$ns" -6 route del unreachable fd5e:ffff::1/128
		;;
	prometheus-stop) stop "$prom_pid" "$prometheus" ;;
	prometheus-start) start_prometheus ;;
	kelvo-stop) stop "$(cat "$scratch/$m/pid")" "$kelvo" ;;
	metrics-remove) rm "$scratch/$m/textfile/kelvo.prom" ;;
	esac
	stamp=$(date +%s.%N)
	case $what in
	link | upstream) echo "$n $stamp" >"$scratch/cut-$n" ;;
	*-mend) echo "$n $(cut -d' ' -f2 "$scratch/cut-$n") $stamp" >>"$scratch/truth" ;;
	esac
	say "t0+$at s: $what $m"
done <"$scratch/schedule"

# history_seconds MACHINE FAMILY: the seconds of the outages that kelvo
# recorded (its history's up lines); history_outages the same's count.
history_seconds() {
	awk -F'\t' -v f="$2" '$2 == "up" && $3 == f { s += $4 } END { print s + 0 }' \
		"$scratch/$1/home/.kelvo/history"
}
history_outages() {
	awk -F'\t' -v f="$2" '$2 == "up" && $3 == f { n++ } END { print n + 0 }' \
		"$scratch/$1/home/.kelvo/history"
}
cuts() { awk -v n="$1" '$1 == n { c++ } END { print c + 0 }' "$scratch/truth"; }

# Every outage has its return recorded, on each line that was cut.
recorded() {
	k=1
	while [ "$k" -le "$machines" ]; do
		m=$(printf 'm%02d' "$k")
		for f in 4 6; do
			[ "$(history_outages "$m" "$f")" -ge "$(cuts "$k")" ] || return 1
		done
		k=$((k + 1))
	done
}
wait_until 60 recorded || say "not every outage was recorded within 60 s"
settled=$(date +%s)
# And the store has a check of every running kelvo from after that.
fresh() { [ "$(vm_value "count(kelvo_last_check_timestamp_seconds > $settled)")" = $(((machines - 2) * 2)) ]; }
wait_until 60 fresh || say "the store has no check after $settled of every running kelvo"
now=$(date +%s)
window=$((now - t0 + 120))

# The counters' downtime per machine and family against the history.
vm_rows "increase(kelvo_down_seconds_total[${window}s])" "$now" | sort -n >"$scratch/counters"
# And what an average of the samples of kelvo_up makes of the same time.
sampled_span=$((now - t0))
vm_rows "(1 - avg_over_time(kelvo_up[${sampled_span}s])) * $sampled_span" "$now" | sort -n >"$scratch/sampled"
: >"$scratch/compare"
outages=0
wrong_count=""
k=1
while [ "$k" -le "$machines" ]; do
	m=$(printf 'm%02d' "$k")
	for family in ipv4 ipv6; do
		f=${family#ipv}
		n=$(history_outages "$m" "$f")
		[ "$n" = "$(cuts "$k")" ] || wrong_count="$wrong_count $m/$family:$n-of-$(cuts "$k")"
		outages=$((outages + n))
		counter=$(awk -v i="$k" -v f="$family" '$1 == i && $2 == f { print $3 }' "$scratch/counters")
		sampled=$(awk -v i="$k" -v f="$family" '$1 == i && $2 == f { print $3 }' "$scratch/sampled")
		echo "$k $family $(history_seconds "$m" "$f") ${counter:-none} ${sampled:-none}" >>"$scratch/compare"
	done
	k=$((k + 1))
done
[ -z "$wrong_count" ] && result=ok || result=no
check "$result" "each cut line recorded once per family, no other outage ($outages outages;${wrong_count:- as cut})"

# Whole seconds both: the goal is no difference at all; 1 s is the limit.
worst=$(awk '$4 == "none" { print "none"; exit } { d = $4 - $3; if (d < 0) d = -d; if (d > w) w = d } END { print w + 0 }' "$scratch/compare")
[ "$worst" != none ] && awk -v w="$worst" 'BEGIN { exit !(w <= 1) }' && result=ok || result=no
check "$result" "downtime from the counters in the store = kelvo's history on all $((machines * 2)) lines, largest difference $worst s"
during=$(awk '$1 >= 7 && $1 <= 10 { printf "%sm%02d/%s %s=%s", sep, $1, $2, $3, $4; sep = ", " }' "$scratch/compare")
awk '$1 >= 7 && $1 <= 10 && $3 > 0 && $3 == $4 { n++ } END { exit n != 8 }' "$scratch/compare" && result=ok || result=no
check "$result" "the outages while Prometheus was stopped counted whole (history=counters: $during)"

# The fleet's ratio: (1 - ratio) * machines * 1 day is the sum of all.
fleet_matches() {
	for family in ipv4 ipv6; do
		f=${family#ipv}
		sum=$(awk -v f="$family" '$2 == f { s += $3 } END { print s + 0 }' "$scratch/compare")
		ratio=$(vm_value "kelvo:fleet_availability:ratio_1d{family=\"$family\"}")
		count=$(vm_value "count(kelvo:availability:ratio_1d{family=\"$family\"})")
		[ -n "$ratio" ] && [ -n "$count" ] || return 1
		fleet_down=$(awk -v r="$ratio" -v c="$count" 'BEGIN { printf "%.3f", (1 - r) * c * 86400 }')
		eval "fleet_$f=\"$fleet_down of $sum s, ratio $ratio over $count machines\""
		awk -v d="$fleet_down" -v s="$sum" 'BEGIN { e = d - s; exit !(e < 1 && e > -1) }' || return 1
	done
}
wait_until 30 fleet_matches && result=ok || result=no
check "$result" "fleet ratio = the sum: IPv4 ${fleet_4:-none}; IPv6 ${fleet_6:-none}"

# The alerts: kelvo of m50 stopped at t0+5 s, so its metrics are stale from
# t0+305 s; m49's vanished at t0+125 s, so that missing fires at t0+425 s.
alerts_query='max_over_time(ALERTS{alertstate="firing"}[1h])'
alert_fired() { vm "$alerts_query" | jq -e --arg a "$1" --arg k "198.18.$2.2:9100" \
	'[.data.result[] | select(.metric.alertname == $a and .metric.instance == $k)] | length > 0' >/dev/null; }
wait_until $((t0 + 305 + 90 - $(date +%s))) alert_fired KelvoMetricsStale 50 && result=ok || result=no
check "$result" "KelvoMetricsStale fired for m50, whose kelvo was stopped ($(($(date +%s) - t0 - 5)) s after its last check)"
wait_until $((t0 + 425 + 90 - $(date +%s))) alert_fired KelvoMetricsMissing 49 && result=ok || result=no
check "$result" "KelvoMetricsMissing fired for m49, whose metrics file was removed ($(($(date +%s) - t0 - 125)) s after)"
vm "$alerts_query" | jq -r '.data.result[] | [.metric.alertname, (.metric.instance |
	sub("^198\\.18\\.";"") | sub("\\.2:9100$";"")), .metric.family // "-"] | @tsv' | sort -u >"$scratch/alerts"
fired=$(awk '{ printf "%s%s m%02d %s", sep, $1, $2, $3; sep = ", " }' "$scratch/alerts")
expected='KelvoConnectionDown m07 ipv4, KelvoConnectionDown m07 ipv6, KelvoMetricsMissing m49 -, KelvoMetricsStale m50 ipv4, KelvoMetricsStale m50 ipv6'
[ "$fired" = "$expected" ] && result=ok || result=no
check "$result" "the alerts that fired over the run: $fired"

# What it cost, measured before anything is stopped.
# memory PATTERN: the resident memory of the running processes of this
# run whose program matches, now and their peaks added up.
memory() {
	files=""
	while read -r pid program; do
		# shellcheck disable=SC2254 # the pattern is one
		case $program in
		$1) runs_program "$pid" "$program" && files="$files /proc/$pid/status" ;;
		esac
	done <"$scratch/pids"
	# shellcheck disable=SC2086 # one word per file
	awk '/^VmHWM:/ { p += $2 } /^VmRSS:/ { r += $2; n++ }
		END { printf "%d: %.0f MiB (peaks %.0f MiB)", n, r / 1024, p / 1024 }' $files
}
memory_line="all $(memory '*'); kelvo $(memory "$kelvo"), node exporters $(memory '*node-exporter'), Prometheus $(memory "$prometheus"), VictoriaMetrics $(memory '*victoria-metrics'), vmalert $(memory '*vmalert')"

series=$(vm_value 'count({instance="198.18.1.2:9100"})')
kelvo_series=$(vm_value 'count({__name__=~"kelvo_.*", instance="198.18.1.2:9100"})')
rule_series=$(vm_value 'count({__name__=~"kelvo:.*", instance="198.18.1.2:9100"})')

# The store's size: data, which grows with the samples, and the index,
# which VictoriaMetrics keeps per day of each series.
ip netns exec "$site" curl -sf "$vm_url/internal/force_flush" >/dev/null
ip netns exec "$site" curl -sf "$vm_url/internal/force_merge" >/dev/null
sleep 2
ip netns exec "$site" curl -sf "$vm_url/metrics" >"$scratch/vm.metrics"
span=$(($(date +%s) - prom_started))
storage=$(awk '/^vm_data_size_bytes\{type="storage\// { s += $2 } END { printf "%d", s }' "$scratch/vm.metrics")
index=$(awk '/^vm_data_size_bytes\{type="indexdb/ { s += $2 } END { printf "%d", s }' "$scratch/vm.metrics")
rows=$(awk '/^vm_rows\{type="storage\// { s += $2 } END { printf "%d", s }' "$scratch/vm.metrics")
per_day=$(awk -v s="$storage" -v x="$index" -v m="$machines" -v t="$span" \
	'BEGIN { printf "%.0f", (s * 86400 / t + x) / m }')
bytes_line="$rows samples in $storage bytes of data ($(awk -v s="$storage" -v r="$rows" 'BEGIN { printf "%.2f", s / r }') bytes each) and $index bytes of index over $span s: $per_day bytes per machine per day at a scrape every 5 s"

wall=$(awk -v s="$started" -v e="$(date +%s.%N)" 'BEGIN { printf "%.0f", e - s }')
say "figures:"
say "  wall time $wall s"
say "  memory of the set-up, $memory_line"
say "  series per machine: $series in the store: $kelvo_series kelvo_*, $rule_series from the recording rules, $((series - kelvo_series - rule_series)) of the exporter and the scrape"
say "  store: $bytes_line"
say "  per cut machine and family: recorded s, counters s, (1 - avg_over_time(kelvo_up[${sampled_span}s])) * $sampled_span s, cuts' true s"
awk -v truth="$scratch/truth" '
	BEGIN { while ((getline line < truth) > 0) { split(line, f, " "); t[f[1]] += f[3] - f[2] } }
	$3 > 0 { printf "fleet:    m%02d %s  %d  %s  %.1f  %.1f\n", $1, $2, $3, $4, $5, t[$1] }' "$scratch/compare"
awk -v truth="$scratch/truth" '
	BEGIN { while ((getline line < truth) > 0) { split(line, f, " "); t[f[1]] += f[3] - f[2] } }
	$3 > 0 { d = $5 - $3; s += d; r += $3; e = $3 - t[$1]
		if (n++ == 0) { dl = dh = d; el = eh = e }
		if (d < dl) dl = d; if (d > dh) dh = d; if (e < el) el = e; if (e > eh) eh = e }
	END { printf "fleet:   avg_over_time: %.0f s in all instead of %d, each from %+.1f to %+.1f s off; records against the cuts: %+.1f to %+.1f s\n", r + s, r, dl, dh, el, eh }' "$scratch/compare"
echo "fleet: $passed passed, $failed failed"
[ "$failed" = 0 ]
