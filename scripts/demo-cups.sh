#!/usr/bin/env bash
# The second demo: the ostrelusb backend under a real print server. Installs what is missing
# (the print server among it), builds the backend with the `dev` preset, starts a private cupsd
# of its own (its own folders and a socket in a temporary folder, never the system's daemon,
# which it leaves alone), lists the simulated sample printer with lpinfo -v, adds a queue for it,
# prints a file with lp, shows the job completed and the bytes the printer received, and stops
# the daemon. Run as root: the print server runs its backends as lp only when started as root.
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ $(id -u) -ne 0 ]]; then
  echo "Run this as root (sudo bash scripts/demo-cups.sh): a private cupsd needs it to run backends as lp." >&2
  exit 1
fi
bash scripts/install-deps.sh --cups

log=$(mktemp)
work=$(mktemp -d /tmp/ostrel-demo-cups-XXXXXX)
cupsd_pid=
stop() {
  if [[ -n $cupsd_pid ]]; then
    kill "$cupsd_pid" 2>/dev/null || true
    wait "$cupsd_pid" 2>/dev/null || true
  fi
  rm -rf "$work" "$log"
}
trap stop EXIT

echo "Building the ostrelusb backend (cmake --preset dev) ..."
if ! { cmake --preset dev -DOSTREL_TESTS=OFF && cmake --build --preset dev --target ostrelusb; } >"$log" 2>&1; then
  cat "$log"
  echo "The build failed; its output is above." >&2
  exit 1
fi

# The daemon's folders. The backend runs as lp: it must reach its binary and the folder where the
# simulated printer writes what it receives.
chmod 0755 "$work"
mkdir -p "$work"/{root,bin/backend,bin/daemon,spool/tmp,log,cache,state,printer}
chmod 0777 "$work/printer"
install -m 0755 build/dev/backend/ostrelusb "$work/bin/backend/ostrelusb"
ln -s /usr/lib/cups/daemon/cups-exec /usr/lib/cups/daemon/cups-deviced "$work/bin/daemon/"
# The sample printer, recording what it takes.
cat >"$work/printer/printer.json" <<JSON
{"format": 2, "realTime": true, "devices": [{"vendorId": "0x3A5C", "productId": "0x0101", "locationId": "0x14100000",
  "manufacturer": "Ostrel", "product": "Ostrel Desk Printer", "serialNumber": "OST0001",
  "interfaces": [{"number": 0, "endpoints": [{"address": "0x01"}, {"address": "0x82"}],
                  "deviceId": "MFG:Ostrel;MDL:Desk Printer;CMD:PCL;CLS:PRINTER;", "portStatus": "0x18"}],
  "recordWritesTo": "$work/printer/received.bin"}]}
JSON
socket=$work/cupsd.sock
cat >"$work/cupsd.conf" <<CONF
Listen $socket
Browsing Off
DefaultAuthType None
<Location />
  Order allow,deny
  Allow all
</Location>
<Policy default>
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
CONF
cat >"$work/cups-files.conf" <<CONF
ServerRoot $work/root
ServerBin $work/bin
RequestRoot $work/spool
TempDir $work/spool/tmp
CacheDir $work/cache
StateDir $work/state
DataDir /usr/share/cups
Printcap $work/printcap
ErrorLog $work/log/error_log
AccessLog $work/log/access_log
PageLog $work/log/page_log
User lp
Group lp
SetEnv OSTREL_USB_SIMULATOR $work/printer/printer.json
CONF

echo "Starting a private cupsd (cupsd -f -c $work/cupsd.conf -s $work/cups-files.conf) ..."
cupsd -f -c "$work/cupsd.conf" -s "$work/cups-files.conf" >"$work/log/cupsd.out" 2>&1 &
cupsd_pid=$!
for _ in $(seq 200); do
  lpstat -h "$socket" -r >/dev/null 2>&1 && break
  kill -0 "$cupsd_pid" 2>/dev/null || { cat "$work/log/cupsd.out" >&2; exit 1; }
  sleep 0.05
done

show() {
  echo
  echo "\$ $*"
  "$@"
}

show lpinfo -h "$socket" -v
uri=$(lpinfo -h "$socket" -v | awk '$2 ~ /^ostrelusb:/ { print $2; exit }')
show lpadmin -h "$socket" -p desk -E -v "$uri" -m raw 2>&1 | grep -v 'deprecated' || true
printf '\033E Hello from the print server\r\n\f' >"$work/page.pcl"
show lp -h "$socket" -d desk "$work/page.pcl"
for _ in $(seq 400); do
  [[ -n $(lpstat -h "$socket" -W completed -o desk) ]] && break
  sleep 0.05
done
show lpstat -h "$socket" -W completed -o desk
echo
echo "The printer received $(stat -c %s "$work/printer/received.bin") bytes:"
od -c "$work/printer/received.bin"
cmp -s "$work/page.pcl" "$work/printer/received.bin" && echo "(the same bytes as the file printed)"
echo
echo "Stopping the private cupsd."
