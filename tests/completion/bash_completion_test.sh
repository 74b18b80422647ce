#!/usr/bin/env bash
# Runs halvor-cli's generated bash completion as bash would on a table of
# command lines and checks what it offers.
# Usage: bash_completion_test.sh SCRIPT
set -u
script=$1
# shellcheck source=/dev/null
source "$script" || { echo "cannot source $script"; exit 1; }
declare -F _halvor_cli >/dev/null || { echo "$script defines no _halvor_cli"; exit 1; }
complete -p halvor-cli >/dev/null || { echo "$script does not register halvor-cli"; exit 1; }

# File names are offered from the current folder.
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir" || exit 1
touch fw.hex fw.elf
mkdir out

# LINE|CHECK|WORDS: LINE as typed up to the cursor (a trailing space starts a
# new word; " = " stands where bash splits "--format=" in two). CHECK: "is"
# (exactly WORDS, in any order), "has" (every one of WORDS, among others),
# "lacks" (none of WORDS), "prefix" (every offer begins with WORDS), "none".
cases=(
  'halvor-cli pro|is|program'
  'halvor-cli |has|image check program verify version list doctor report'
  'halvor-cli program --ex|is|--expect-sha256'
  'halvor-cli erase --audit|is|--audit --audit-syslog'
  'halvor-cli report --|has|--html --json'
  'halvor-cli report --|lacks|--simulate --audit-syslog'
  'halvor-cli report f|is|fw.hex fw.elf'
  'halvor-cli |lacks|--json --format'
  'halvor-cli -|has|--json -q --quiet -V --version --help'
  'halvor-cli -|lacks|--simulate --format'
  'halvor-cli --json pro|is|program'
  'halvor-cli program --si|has|--simulate --sim-devices --sim-fault --sim-flash-in --sim-flash-out'
  'halvor-cli program --si|prefix|--si'
  'halvor-cli program --si|lacks|--sim-speed --sim-bus-time'
  'halvor-cli program --|has|--format --base --audit --json --quiet --wait --path --help'
  'halvor-cli check --|lacks|--simulate --wait --audit'
  'halvor-cli list --|has|--simulate --json'
  'halvor-cli list --|lacks|--format --wait'
  'halvor-cli program --format |is|ihex elf srec bin'
  'halvor-cli check --format e|is|elf'
  'halvor-cli image --format = |is|ihex elf srec bin'
  'halvor-cli program --wait |is|forever'
  'halvor-cli program --sim-fault dr|is|drop-reply='
  'halvor-cli program --sim-fault |has|silent split-replies late-reply='
  'halvor-cli check |is|fw.hex fw.elf out'
  'halvor-cli check fw.h|is|fw.hex'
  'halvor-cli program --format elf |is|fw.hex fw.elf out'
  'halvor-cli program --base 0x9D000000 fw|is|fw.hex fw.elf'
  'halvor-cli program --audit |is|fw.hex fw.elf out'
  'halvor-cli program --sim-flash-out o|is|out'
  'halvor-cli verify --sim-flash-in fw.e|is|fw.elf'
  'halvor-cli check fw.hex |none|'
  'halvor-cli check - |none|'
  'halvor-cli program --base |none|'
  'halvor-cli version |none|'
)

failed=0
for case in "${cases[@]}"; do
  IFS='|' read -r line check words <<<"$case"
  read -ra COMP_WORDS <<<"$line"
  [[ $line == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE=$line
  COMP_POINT=${#line}
  COMPREPLY=()
  _halvor_cli halvor-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  got=" ${COMPREPLY[*]} "
  read -ra want <<<"$words"
  ok=1
  case $check in
    is)
      [[ ${#COMPREPLY[@]} -eq ${#want[@]} ]] || ok=0
      for w in "${want[@]}"; do [[ $got == *" $w "* ]] || ok=0; done
      ;;
    has) for w in "${want[@]}"; do [[ $got == *" $w "* ]] || ok=0; done ;;
    lacks) for w in "${want[@]}"; do [[ $got == *" $w "* ]] && ok=0; done ;;
    prefix)
      [[ ${#COMPREPLY[@]} -gt 0 ]] || ok=0
      for w in "${COMPREPLY[@]}"; do [[ $w == "${want[0]}"* ]] || ok=0; done
      ;;
    none) [[ ${#COMPREPLY[@]} -eq 0 ]] || ok=0 ;;
    *) echo "bad check '$check'"; ok=0 ;;
  esac
  if ((ok)); then
    echo "ok    '$line' $check $words"
  else
    echo "FAIL  '$line' $check $words: offered (${COMPREPLY[*]})"
    failed=1
  fi
done
exit $failed
