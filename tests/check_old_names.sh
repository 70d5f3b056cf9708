#!/bin/sh
# Fails when a name the code had before its renaming comes back, or the old spelling "Synch" into a name: those names
# live only in the table of docs/ARCHITECTURE.md. Texts in double quotes (keys, messages, stored field names) are not
# names of the code and are left out.
root=${1:?usage: check_old_names.sh SOURCE_DIR}
table="$root/docs/ARCHITECTURE.md"
names=$(sed -n 's/^| `\([A-Za-z0-9_]*\)` | .*/\1/p' "$table" |
    grep -E '^(T[A-Z]|U[A-Z]|F[A-Z][a-z]|Dlg|ac[A-Z]|btn|lbl|ed[A-Z]|Memo|List|Panel|Multi|Ani|GridV|Popup|GroupBox|Label1|gb[A-Z]|combo|OpenDialog1|SaveDialog1|dm|DM$|Cfg$|HP$|NK1$|Versao|Valor$)' |
    sort -u | tr '\n' '|' | sed 's/|$//')
[ -n "$names" ] || { echo "no old names found in $table" >&2; exit 2; }
cd "$root" || exit 2
find src tests bench fuzz \( -name '*.cpp' -o -name '*.h' \) | sort | xargs awk -v names="$names" '
    {
        line = $0
        gsub(/"([^"\\]|\\.)*"/, "\"\"", line)
        if (match(line, "(^|[^A-Za-z0-9_])(" names ")([^A-Za-z0-9_]|$)") || match(line, /[Ss]ynch([^r]|$)/)) {
            print FILENAME ":" FNR ": " $0
            bad = 1
        }
    }
    END { exit bad }'
status=$?
[ $status -eq 0 ] || echo "old names in the code: rename them (see docs/ARCHITECTURE.md)" >&2
exit $status
