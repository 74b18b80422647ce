# Checks halvor-cli's generated zsh completion: its syntax, then what an
# interactive zsh offers on TAB for a table of command lines. The shell runs
# on a pseudo-terminal; compadd is wrapped so that every match it is given
# is printed between two marks.
# Usage: zsh -f zsh_completion_test.zsh SCRIPT
emulate -L zsh
setopt extendedglob
script=${1:a}
zsh -n $script || { print "FAIL  zsh -n $script"; exit 1 }
print "ok    zsh -n"
zmodload zsh/zpty || { print "FAIL  no zsh/zpty module"; exit 1 }

dir=$(mktemp -d)
trap 'zpty -d shell 2>/dev/null; rm -rf $dir' EXIT
mkdir $dir/functions $dir/files $dir/files/out
cp $script $dir/functions/_halvor-cli
touch $dir/files/fw.hex $dir/files/fw.elf

cat >$dir/.zshrc <<RC
PS1='> ' RPROMPT=''
fpath=($dir/functions \$fpath)
autoload -Uz compinit && compinit -u -D
bindkey -e
zstyle ':completion:*' insert-tab false
# Each match, as compadd sees it after matching; the calls that only ask
# (-O, -A, -D) are passed on untouched.
compadd() {
  if [[ \${@[1,(i)(-|--)]} == *-(O|A|D)\ * ]]; then
    builtin compadd "\$@"
    return
  fi
  local -a __hits
  builtin compadd -A __hits "\$@"
  (( \$#__hits )) && print -rl -- "<hit>"\${^__hits}
  builtin compadd "\$@"
}
_test_complete() {
  print -r -- "<begin>"
  _main_complete
  print -r -- "<end>"
}
zle -C test-complete complete-word _test_complete
bindkey '^I' test-complete
cd $dir/files
RC

zpty shell "ZDOTDIR=$dir zsh -i"

# What the shell has written until the end mark (or 10 s of nothing).
typeset -g output
read_until_end() {
  output=""
  local chunk
  local -F deadline=$(( SECONDS + 10 ))
  while [[ $output != *'<end>'* ]] && (( SECONDS < deadline )); do
    if zpty -rt shell chunk; then
      output+=$chunk
    else
      sleep 0.05
    fi
  done
}

# LINE|CHECK|WORDS, as in the bash test: "is", "has", "lacks".
cases=(
  'halvor-cli pro|is|program'
  'halvor-cli |has|image check program verify version list doctor'
  'halvor-cli program --si|has|--simulate --sim-devices --sim-fault --sim-flash-in'
  'halvor-cli program --si|lacks|--sim-speed --sim-bus-time --json'
  'halvor-cli program --format |is|ihex elf srec bin'
  'halvor-cli image --format=e|is|elf'
  'halvor-cli program --wait |is|forever'
  'halvor-cli program --sim-fault dr|is|drop-reply='
  'halvor-cli check |has|fw.hex fw.elf'
  'halvor-cli program --audit fw.h|is|fw.hex'
  'halvor-cli list --|lacks|--format --wait'
)

failed=0
for case in $cases; do
  parts=("${(@s:|:)case}")
  line=$parts[1] check=$parts[2]
  want=(${=parts[3]})
  # Type the line and TAB, then clear the line for the next one.
  zpty -w -n shell "$line"$'\t'
  read_until_end
  zpty -w -n shell $'\C-e\C-u'
  body=${${output#*<begin>}%%<end>*}
  hits=(${(u)${(M)${(f)body//$'\r'/}:#<hit>*}#<hit>})
  ok=1
  case $check in
    is)
      (( $#hits == $#want )) || ok=0
      for w in $want; do (( $hits[(Ie)$w] )) || ok=0; done ;;
    has) for w in $want; do (( $hits[(Ie)$w] )) || ok=0; done ;;
    lacks) for w in $want; do (( $hits[(Ie)$w] )) && ok=0; done ;;
  esac
  [[ $output == *'<end>'* ]] || ok=0
  if (( ok )); then
    print -r -- "ok    '$line' $check $want"
  else
    print -r -- "FAIL  '$line' $check $want: offered ($hits)"
    failed=1
  fi
done
exit $failed
