#!/usr/bin/env bash
# Checks that a shared library of the project exports its declared API and nothing else.
#
#   check-exports.sh usbxface <libOstrelUsbXface.so> <include dir> [<Debian symbols file>]
#   check-exports.sh platform <libOstrelPlatform.so> <include dir> [<Debian symbols file>]
#
# What a library may export is read from the public headers, so the check follows the API as
# it grows:
#   usbxface  the C functions and data of OstrelUsbXface.h, OstrelTrace.h,
#             OstrelUsbPrinterClass.h, OstrelUsbStatus.h and OstrelUsbStream.h; the public and
#             protected members of the classes marked OSTREL_USB_API, as their class body names
#             them (never a private helper); their vtables and typeinfo.
#   platform  the C functions and data of CoreFoundation.h, IOKitUSB.h and BusSelection.h; the
#             marked functions of PlatformControl.h (ostrel::platform) and SimulatedBus.h
#             (ostrel::sim); public members of the marked classes there; typeinfo and vtables of
#             the types those headers define.
# Nothing else: no instance of a standard library template, no private helper. Only the
# bookkeeping symbols of a sanitizer build are let through.
# Every exported symbol must carry a version node of the library (the libraries' version scripts
# give them: OSTREL_1.0, then one node per compatible addition, OSTREL_1.1 ...), and every
# declared C name must be exported. Given the Debian symbols file, it must list exactly the
# symbols the library exports, each with its version node (sanitizer bookkeeping aside).
set -euo pipefail

kind=$1
library=$2
headers=$3/OstrelUsbXface
debian_symbols=${4:-}

case $kind in
  usbxface)
    marker=OSTREL_USB_API
    c_headers=("$headers/OstrelUsbXface.h" "$headers/OstrelTrace.h" "$headers/OstrelUsbPrinterClass.h"
      "$headers/OstrelUsbStatus.h" "$headers/OstrelUsbStream.h")
    cxx_headers=()
    class_headers=("$headers"/*.h)
    ;;
  platform)
    marker=OSTREL_PLATFORM_API
    c_headers=("$headers/platform/CoreFoundation.h" "$headers/platform/IOKitUSB.h" "$headers/platform/BusSelection.h")
    cxx_headers=("$headers/platform/PlatformControl.h|ostrel::platform" "$headers/platform/SimulatedBus.h|ostrel::sim")
    class_headers=("$headers/platform/PlatformControl.h" "$headers/platform/SimulatedBus.h")
    ;;
  *)
    echo "unknown library kind: $kind" >&2
    exit 2
    ;;
esac

# The name of each declaration marked for export: the first word followed by "(" or ";".
declared_names() {
  grep -ohP "^\s*$marker\s+[^;(]*?\b\K\w+(?=\s*[(;])" "$@" || true
}

declare -A allowed=()  # exact demangled names
declare -A c_api=()
for name in $(declared_names "${c_headers[@]}"); do
  allowed[$name]=1
  c_api[$name]=1
done
for entry in "${cxx_headers[@]}"; do
  for name in $(declared_names "${entry%%|*}"); do allowed[${entry##*|}::$name]=1; done
done

# The words of the public and protected sections of a marked class's body, which runs from its
# "class NAME" line to the first line that is "};".
class_api_words() {  # header class
  awk -v class="$2" -v marker="$marker" '
    !inside && $0 ~ "^[[:space:]]*class[[:space:]]+" marker "[[:space:]]+" class "([^[:alnum:]_]|$)" {
      inside = 1; access = "private"; next
    }
    inside && /^};/ { inside = 0; next }
    inside {
      if ($0 ~ /^[[:space:]]*public:/) { access = "public"; next }
      if ($0 ~ /^[[:space:]]*protected:/) { access = "protected"; next }
      if ($0 ~ /^[[:space:]]*private:/) { access = "private"; next }
      if (access != "private") print
    }' "$1" | grep -oP '\w+' | sort -u | tr '\n' ' '
}

# Marked classes (and, for the platform, every type with a body in its headers) and the words
# of their public and protected sections: a member must be one of them.
namespace_of() {
  case $1 in
    */PlatformControl.h) echo "ostrel::platform::" ;;
    */SimulatedBus.h) echo "ostrel::sim::" ;;
    *) echo "" ;;
  esac
}
declare -A class_words=()  # qualified class name -> its header's words, space-separated
declare -A types=()        # qualified names whose typeinfo and vtable may be exported
for header in "${class_headers[@]}"; do
  scope=$(namespace_of "$header")
  for class in $(grep -ohP "^\s*class\s+$marker\s+\K\w+" "$header" || true); do
    class_words[$scope$class]=" $(class_api_words "$header" "$class") "
    types[$scope$class]=1
  done
  if [[ $kind == platform ]]; then
    for type in $(grep -ohP '^\s*(struct|class)\s+(\w+_API\s+)?\K\w+(?=\s*[{:])' "$header" || true); do
      types[$scope$type]=1
    done
  fi
done

if ((${#c_api[@]} == 0)) || ((${#class_words[@]} == 0)); then
  echo "could not read the declared API from $headers" >&2
  exit 2
fi

# What a sanitizer build adds to every library.
sanitizer_symbol='^(__odr_asan|__asan_|__ubsan_|__sancov_)'

is_member() {  # demangled symbol
  local symbol=${1#non-virtual thunk to }
  symbol=${symbol#virtual thunk to }
  local class member
  for class in "${!class_words[@]}"; do
    [[ $symbol == "$class::"* ]] || continue
    member=${symbol#"$class::"}
    member=${member%%(*}
    member=${member#\~}
    [[ $member =~ ^[A-Za-z_][A-Za-z_0-9]*$ ]] || continue
    [[ ${class_words[$class]} == *" $member "* ]] && return 0
  done
  return 1
}

is_type_data() {  # demangled symbol: typeinfo or vtable of an API type
  local prefix
  for prefix in "vtable for " "typeinfo for " "typeinfo name for " "VTT for "; do
    [[ $1 == "$prefix"* ]] && [[ -n ${types[${1#"$prefix"}]:-} ]] && return 0
  done
  return 1
}

# The version nodes the library has: each is an absolute symbol of its own, and no export.
version_node=OSTREL_1.0
node_pattern='^OSTREL_1\.[0-9]+$'
declare -A nodes=()
for node in $(nm -D --defined-only "$library" | awk -v pattern="$node_pattern" 'NF == 3 && $2 == "A" && $3 ~ pattern { print $3 }'); do
  nodes[$node]=1
done
# "type name@@VERSION" (or "name@VERSION" for a non-default version), one line per symbol.
mapfile -t versioned < <(nm -D --defined-only "$library" | awk -v pattern="$node_pattern" 'NF == 3 && !($2 == "A" && $3 ~ pattern) { print $2, $3 }')
symbols=()
versions=()
for entry in "${versioned[@]}"; do
  name=${entry#* }
  symbols+=("${entry%% *} ${name%%@*}")
  if [[ $name == *@* ]]; then versions+=("${name##*@}"); else versions+=(""); fi
done
mapfile -t demangled_names < <(for symbol in "${symbols[@]}"; do echo "${symbol#* }"; done | c++filt)

unexpected=0
unversioned=0
declare -A exported=()
for i in "${!symbols[@]}"; do
  type=${symbols[$i]%% *}
  mangled=${symbols[$i]#* }
  demangled=${demangled_names[$i]}
  exported[$demangled]=1
  if [[ -z ${versions[$i]} || -z ${nodes[${versions[$i]}]:-} ]]; then
    echo "export without the version node $version_node: $demangled"
    unversioned=$((unversioned + 1))
  fi
  if [[ -n ${allowed[$demangled]:-} ]]; then continue; fi
  if [[ -n ${allowed[${demangled%%(*}]:-} ]]; then continue; fi  # a marked C++ function
  if [[ $mangled =~ $sanitizer_symbol ]]; then continue; fi
  if is_member "$demangled" || is_type_data "$demangled"; then continue; fi
  echo "unexpected export: $demangled ($mangled, $type)"
  unexpected=$((unexpected + 1))
done

missing=0
for name in "${!c_api[@]}"; do
  if [[ -z ${exported[$name]:-} ]]; then
    echo "declared, not exported: $name"
    missing=$((missing + 1))
  fi
done

# The symbols the Debian symbols file lists under the library's soname, one "name@NODE" each: C
# names as they are, C++ ones by the demangled name of their (c++) line; the version nodes too. A
# symbol the library exports and the file lacks, or the other way round, is a disagreement: the
# package build's dpkg-gensymbols refuses both.
disagreeing=0
if [[ -n $debian_symbols ]]; then
  soname=$(readelf -d "$library" | sed -n 's/.*Library soname: \[\(.*\)\].*/\1/p')
  declare -A listed=()
  while IFS= read -r entry; do listed[$entry]=1; done < <(awk -v soname="$soname" '
    /^#/ { next }
    /^[^ *]/ { inside = ($1 == soname); next }
    !inside || !/^ / { next }
    /^ \(c\+\+\)"/ { line = $0; sub(/^ \(c\+\+\)"/, "", line); sub(/" [^ ]+$/, "", line); print line; next }
    { print $1 }' "$debian_symbols")
  declare -A shipped=()
  for node in "${!nodes[@]}"; do shipped["$node@$node"]=1; done
  for i in "${!symbols[@]}"; do
    [[ ${symbols[$i]#* } =~ $sanitizer_symbol ]] && continue
    shipped["${demangled_names[$i]}@${versions[$i]}"]=1
  done
  for entry in "${!shipped[@]}"; do
    if [[ -z ${listed[$entry]:-} ]]; then
      echo "exported, not in $(basename "$debian_symbols"): $entry"
      disagreeing=$((disagreeing + 1))
    fi
  done
  for entry in "${!listed[@]}"; do
    if [[ -z ${shipped[$entry]:-} ]]; then
      echo "in $(basename "$debian_symbols"), not exported: $entry"
      disagreeing=$((disagreeing + 1))
    fi
  done
fi

if ((unexpected > 0 || missing > 0 || unversioned > 0 || disagreeing > 0)); then
  echo "$(basename "$library"): $unexpected exports beyond the declared API, $missing declared names not exported," \
    "$unversioned exports without the version node, $disagreeing disagreements with the Debian symbols file"
  exit 1
fi
echo "$(basename "$library"): exports the declared API and nothing else (${#exported[@]} symbols)"
