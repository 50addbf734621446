/*
 * Holds the start-up texts for zsh and bash in a workspace terminal and the script that captures
 * the agent's status. In zsh the .zshenv text runs first, moves the launch token into a plain
 * shell variable and leaves the user's ZDOTDIR for the .zshrc text; bash does it all in one file.
 * Both rc texts are a start, the shared kAgentFunctions and an end, joined in that order, because
 * the functions are defined only when the token variable is already set. They pass an interactive
 * claude or codex call to the terminal as an escape sequence.
 */
#include "claude_shared/shell_startup.h"

#include <string>

namespace caldrow {
namespace {

// The agent hand-off functions, identical in both shells. `function name {` keeps an alias of
// the same name from being expanded into the definition.
constexpr std::string_view kAgentFunctions = R"SH(if [ -n "${CALDROW_WORKSPACE-}" ] && [ -n "${_caldrow_launch_token-}" ]; then
  function claude {
    case "${1-}" in
      -p|--print|-h|--help|-v|--version|mcp|config|update|upgrade|doctor|install|setup-token|migrate-installer|agents|plugin|plugins|auth|login|logout|api-key)
        command claude "$@"
        return ;;
    esac
    local _caldrow_a
    for _caldrow_a in "$@"; do
      case "$_caldrow_a" in
        -p|--print|--output-format|--input-format|--output-format=*|--input-format=*)
          command claude "$@"
          return ;;
      esac
    done
    local _caldrow_args=""
    if [ "$#" -gt 0 ]; then
      _caldrow_args="$(printf '%s\0' "$@" | base64 | tr -d '\n')"
    fi
    printf '\033]1337;CaldrowClaude=%s;%s;%s\a' "$_caldrow_launch_token" "$(printf '%s' "$PWD" | base64 | tr -d '\n')" "$_caldrow_args"
    printf '\033[2m✦ Claude is open as the chat — exit it there (/exit) to come back here.\033[0m\n'
    return 0
  }
  function codex {
    case "${1-}" in
      exec|e|review|login|logout|mcp|mcp-server|plugin|app-server|remote-control|app|completion|update|doctor|sandbox|debug|apply|a|resume|archive|delete|unarchive|fork|cloud|exec-server|features|help)
        command codex "$@"
        return ;;
    esac
    local _caldrow_a
    for _caldrow_a in "$@"; do
      case "$_caldrow_a" in
        -*)
          command codex "$@"
          return ;;
      esac
    done
    local _caldrow_args=""
    if [ "$#" -gt 0 ]; then
      _caldrow_args="$(printf '%s\0' "$@" | base64 | tr -d '\n')"
    fi
    printf '\033]1337;CaldrowCodex=%s;%s;%s\a' "$_caldrow_launch_token" "$(printf '%s' "$PWD" | base64 | tr -d '\n')" "$_caldrow_args"
    printf '\033[2m✦ Codex is open as the chat — exit it there (/exit) to come back here.\033[0m\n'
    return 0
  }
fi
)SH";

// The marker has to be the very first line, as is_managed_text looks no further, so the literal
// opens without a line break. ZDOTDIR changes twice: it goes back to the user's value while their
// .zshenv runs, then to this folder again so that zsh finds the .zshrc here. What it held after
// their file is kept in _caldrow_zdotdir, since that file may itself set ZDOTDIR; an empty value
// means unset.
constexpr std::string_view kZshenv = R"SH(# caldrow-managed-v1
# Regenerated on shell start. Delete or rename this marker line to keep edits.
# Caldrow points ZDOTDIR at this workspace's home so that zsh reads this file first. It keeps the
# launch token away from every child, runs your own .zshenv and hands over to the .zshrc here.

if [[ -n "${CALDROW_LAUNCH_TOKEN-}" ]]; then
  _caldrow_launch_token="$CALDROW_LAUNCH_TOKEN"
  unset CALDROW_LAUNCH_TOKEN
fi
_caldrow_dir="$ZDOTDIR"
HISTFILE="$_caldrow_dir/.zsh_history"
if [[ -n "${CALDROW_ZDOTDIR-}" ]]; then
  export ZDOTDIR="$CALDROW_ZDOTDIR"
else
  unset ZDOTDIR
fi
unset CALDROW_ZDOTDIR
if [[ -f "${ZDOTDIR:-$HOME}/.zshenv" ]]; then
  source "${ZDOTDIR:-$HOME}/.zshenv"
fi
_caldrow_zdotdir="${ZDOTDIR-}"
ZDOTDIR="$_caldrow_dir"
unset _caldrow_dir
)SH";

// The history path is taken from ZDOTDIR before ZDOTDIR goes back to the user's value. With
// SAVEHIST=5000 and HISTSIZE=2000 from their files, HISTSIZE rises to 5000. The prompt mark sits
// in %{ %} so that zsh counts no width for it, and the tests on PROMPT keep mark and name from
// being added twice. A workspace called a$(x)% goes into PROMPT as a(x)%%: the dollar sign is
// removed, and the percent sign doubled because zsh reads a single one as a prompt escape.
constexpr std::string_view kZshrcStart = R"SH(# caldrow-managed-v1
# Regenerated on shell start. Delete or rename this marker line to keep edits.
# Runs your own .zprofile and .zshrc, then adds what Caldrow's terminal needs: this workspace's
# own history file, working-folder and prompt marks, the workspace's name in the prompt,
# Shift+Enter for a new line, and the claude and codex hand-off to a chat.

_caldrow_histfile="$ZDOTDIR/.zsh_history"
if [[ -n "${_caldrow_zdotdir-}" ]]; then
  export ZDOTDIR="$_caldrow_zdotdir"
else
  unset ZDOTDIR
fi
unset _caldrow_zdotdir
if [[ -n "${CALDROW_LAUNCH_TOKEN-}" ]]; then
  _caldrow_launch_token="$CALDROW_LAUNCH_TOKEN"
  unset CALDROW_LAUNCH_TOKEN
fi

if [[ -f "${ZDOTDIR:-$HOME}/.zprofile" ]]; then
  source "${ZDOTDIR:-$HOME}/.zprofile" 2>/dev/null || true
fi
if [[ -f "${ZDOTDIR:-$HOME}/.zshrc" ]]; then
  source "${ZDOTDIR:-$HOME}/.zshrc" 2>/dev/null || true
fi

# Your files may name the usual history file; this workspace keeps its own. A file of your own
# choosing stays.
if [[ "${HISTFILE-}" == "$HOME/.zsh_history" || "${HISTFILE-}" == "${ZDOTDIR:-$HOME}/.zsh_history" ]]; then
  HISTFILE="$_caldrow_histfile"
fi
unset _caldrow_histfile
# zsh saves no history at all unless SAVEHIST is set.
(( ${SAVEHIST:-0} > 0 )) || SAVEHIST=1000
(( ${HISTSIZE:-0} >= SAVEHIST )) || HISTSIZE=$SAVEHIST

if [[ -d "$HOME/.local/bin" && ":$PATH:" != *":$HOME/.local/bin:"* ]]; then
  export PATH="$HOME/.local/bin:$PATH"
fi

(( ${+functions[compinit]} )) || autoload -Uz compinit
compinit -u 2>/dev/null

_caldrow_osc7() {
  printf '\e]7;file://%s%s\a' "${HOST:-${HOSTNAME:-localhost}}" "$PWD"
}
if autoload +X -Uz add-zsh-hook 2>/dev/null; then
  add-zsh-hook chpwd _caldrow_osc7
  add-zsh-hook precmd _caldrow_osc7
fi
_caldrow_osc7

_caldrow_osc133_precmd() {
  local _caldrow_status=$?
  printf '\e]133;D;%s\a\e]133;A\a' "$_caldrow_status"
}
_caldrow_osc133_preexec() {
  printf '\e]133;C\a'
}
if (( ${+functions[add-zsh-hook]} )); then
  add-zsh-hook precmd _caldrow_osc133_precmd
  add-zsh-hook preexec _caldrow_osc133_preexec
fi
if [[ "$PROMPT" != *$'\e]133;B'* ]]; then
  PROMPT="$PROMPT"$'%{\e]133;B\a%}'
fi

if (( ${+commands[zoxide]} )); then
  eval "$(zoxide init zsh 2>/dev/null)" 2>/dev/null || true
fi

# Workspace names arrive from other machines: nothing in them may run inside the prompt.
if [[ -n "${CALDROW_WORKSPACE-}" ]]; then
  _caldrow_ws_safe="${CALDROW_WORKSPACE//[\$\`\\]/}"
  _caldrow_ws_safe="${_caldrow_ws_safe//\%/%%}"
  if [[ "$PROMPT" != *"[$_caldrow_ws_safe]"* ]]; then
    PROMPT="%F{cyan}[$_caldrow_ws_safe]%f $PROMPT"
  fi
  unset _caldrow_ws_safe
fi

# The terminal sends ESC CR for Shift+Enter; the backslash forms are older variants.
_caldrow_shift_enter() {
  LBUFFER+=$'\n'
}
zle -N _caldrow_shift_enter
bindkey '^[^M' _caldrow_shift_enter
bindkey '^[^J' _caldrow_shift_enter
bindkey '\\^M' _caldrow_shift_enter
bindkey '\\^J' _caldrow_shift_enter

# The highlighter wraps every widget defined before it, so it comes last.
for _caldrow_zsh_hl in /usr/share/zsh-syntax-highlighting/zsh-syntax-highlighting.zsh \
    /usr/local/share/zsh-syntax-highlighting/zsh-syntax-highlighting.zsh; do
  if [[ -f "$_caldrow_zsh_hl" ]]; then
    source "$_caldrow_zsh_hl" 2>/dev/null || true
    break
  fi
done
unset _caldrow_zsh_hl

)SH";

// Clears the exported token once more, after the user's files in the start have had their chance
// to set it. The functions use _caldrow_launch_token and are not affected.
constexpr std::string_view kZshrcEnd = R"SH(
unset CALDROW_LAUNCH_TOKEN
)SH";

// New entries go in front of PROMPT_COMMAND, so the one added last runs first:
// _caldrow_osc133_precmd, then _caldrow_osc7, then the user's commands. In the other order $?
// would be the status of _caldrow_osc7 instead of the user's command. The patterns for PS0 and PS1
// test two spellings of the escape, backslash and e or the real byte. The name loses $, backquote
// and backslash, which bash would expand in PS1; a percent sign means nothing there and stays.
constexpr std::string_view kBashrcStart = R"SH(# caldrow-managed-v1
# Regenerated on shell start. Delete or rename this marker to keep edits.
# Caldrow starts bash with --rcfile pointing here. This file runs the system's and your own
# start-up files, then adds what Caldrow's terminal needs: this workspace's own history file,
# working-folder and prompt marks, the workspace's name in the prompt, Shift+Enter for a new
# line, and the claude and codex hand-off to a chat.

_caldrow_histfile="${BASH_SOURCE[0]%/*}/.bash_history"
HISTFILE="$_caldrow_histfile"
if [ -n "${CALDROW_LAUNCH_TOKEN-}" ]; then
  _caldrow_launch_token="$CALDROW_LAUNCH_TOKEN"
  unset CALDROW_LAUNCH_TOKEN
fi

# --rcfile skips the system-wide file an interactive bash reads first.
if [ -f /etc/bash.bashrc ]; then
  . /etc/bash.bashrc 2>/dev/null || true
fi
if [ -f "$HOME/.bash_profile" ]; then
  . "$HOME/.bash_profile" 2>/dev/null || true
elif [ -f "$HOME/.profile" ]; then
  . "$HOME/.profile" 2>/dev/null || true
fi
if [ -f "$HOME/.bashrc" ]; then
  . "$HOME/.bashrc" 2>/dev/null || true
fi

# Your files may name the usual history file; this workspace keeps its own.
if [ "${HISTFILE-}" = "$HOME/.bash_history" ]; then
  HISTFILE="$_caldrow_histfile"
fi
unset _caldrow_histfile

if [ -d "$HOME/.local/bin" ]; then
  case ":$PATH:" in
    *":$HOME/.local/bin:"*) ;;
    *) export PATH="$HOME/.local/bin:$PATH" ;;
  esac
fi

_caldrow_osc7() {
  printf '\033]7;file://%s%s\a' "${HOSTNAME:-localhost}" "$PWD"
}
case "${PROMPT_COMMAND-}" in
  *_caldrow_osc7*) ;;
  *) PROMPT_COMMAND="_caldrow_osc7${PROMPT_COMMAND:+;$PROMPT_COMMAND}" ;;
esac
_caldrow_osc7

_caldrow_osc133_precmd() {
  local _caldrow_status=$?
  printf '\033]133;D;%s\a\033]133;A\a' "$_caldrow_status"
}
case "${PROMPT_COMMAND-}" in
  *_caldrow_osc133_precmd*) ;;
  *) PROMPT_COMMAND="_caldrow_osc133_precmd${PROMPT_COMMAND:+;$PROMPT_COMMAND}" ;;
esac
# PS0 is printed only when a command line is about to run, so an empty line or a prompt
# command never marks the shell as busy, and a DEBUG trap of your own stays yours.
case "${PS0-}" in
  *'\e]133;C'*|*$'\e]133;C'*) ;;
  *) PS0="${PS0-}"'\e]133;C\a' ;;
esac
case "${PS1-}" in
  *'\e]133;B'*|*$'\e]133;B'*) ;;
  *) PS1="${PS1-}"'\[\e]133;B\a\]' ;;
esac

if command -v zoxide >/dev/null 2>&1; then
  eval "$(zoxide init bash 2>/dev/null)" 2>/dev/null || true
fi

# Workspace names arrive from other machines: nothing in them may run inside the prompt.
if [ -n "${CALDROW_WORKSPACE-}" ]; then
  _caldrow_ws_safe="${CALDROW_WORKSPACE//[\$\`\\]/}"
  case "${PS1-}" in
    *"[$_caldrow_ws_safe]"*) ;;
    *) PS1='\[\e[36m\]['"$_caldrow_ws_safe"']\[\e[0m\] '"${PS1-}" ;;
  esac
  unset _caldrow_ws_safe
fi

)SH";

// Control-Q is readline's quoted-insert, so the newline after it goes into the line as text; a
// bare newline would run the command. The bindings depend on Control-Q keeping that default.
// Errors are hidden because bind complains when line editing is off.
constexpr std::string_view kBashrcEnd = R"SH(
unset CALDROW_LAUNCH_TOKEN

# The terminal sends ESC CR for Shift+Enter; the backslash forms are older variants.
bind '"\e\C-m": "\C-q\n"' 2>/dev/null
bind '"\e\C-j": "\C-q\n"' 2>/dev/null
bind '"\\\C-m": "\C-q\n"' 2>/dev/null
bind '"\\\C-j": "\C-q\n"' 2>/dev/null
)SH";

// The temporary file lies in the same folder as the target, so mv is a plain rename and a reader
// sees either the old status or the new one whole. A link at the target is removed first because
// mv would move the file into a folder the link names. If mktemp or the write fails, a regular
// file at the target keeps the former status, and the final printf still ends the script with
// status 0.
constexpr std::string_view kStatusLine = R"SH(#!/usr/bin/env bash
# caldrow-managed-v1 — captures Claude Code status JSON into caldrow-status.json
# Claude Code runs this for its status line with the status JSON on standard input. The latest
# status is kept beside the agent's configuration for Caldrow to read; nothing is printed.
dir="${CLAUDE_CONFIG_DIR:-}"
if [ -z "$dir" ]; then
  dir="$(cd "$(dirname "$0")" 2>/dev/null && pwd)"
fi
dest="$dir/caldrow-status.json"
input="$(cat)"
mkdir -p "$dir" 2>/dev/null
# Never write through, or into, a link someone planted.
if [ -L "$dest" ]; then
  rm -f "$dest" 2>/dev/null
fi
tmp="$(mktemp "$dir/.caldrow-status.XXXXXX" 2>/dev/null)" || tmp=""
if [ -n "$tmp" ]; then
  if ! { printf '%s' "$input" >"$tmp" && mv -f "$tmp" "$dest"; } 2>/dev/null; then
    rm -f "$tmp" 2>/dev/null
  fi
fi
printf ''
)SH";

}  // namespace

std::string_view zshenv_text() { return kZshenv; }
std::string_view zshrc_text() {
    // Arguments travel NUL-terminated and base64-coded, so spaces, line breaks and semicolons in
    // them can't be taken for the sequence's own separators: claude -c sends LWMA, claude "" sends
    // AA== and a bare claude sends an empty field. The text is built once, and the static keeps
    // the returned view valid.
    static const std::string text = std::string(kZshrcStart) + std::string(kAgentFunctions) + std::string(kZshrcEnd);
    return text;
}

std::string_view bashrc_text() {
    // The bindings in kBashrcEnd come after the user's files, so a binding of theirs for the same
    // keys is replaced.
    static const std::string text = std::string(kBashrcStart) + std::string(kAgentFunctions) + std::string(kBashrcEnd);
    return text;
}
std::string_view status_line_script_text() { return kStatusLine; }

}  // namespace caldrow
