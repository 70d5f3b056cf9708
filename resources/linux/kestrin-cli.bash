# bash completion for kestrin-cli: the commands (as its --help lists them), switches, and the file or folder
# arguments. Kestrin's own folder and table names are not completed: listing them needs the owner's password.

# The command names, from the usage lines of the help.
_kestrin_cli_commands()
{
    "$1" --help 2>/dev/null | awk '/^  [a-z]/ { print $1 }' | sort -u
}

_kestrin_cli()
{
    local cur prev words cword
    _init_completion || return

    case $prev in
        --datadir | -datadir | --docsdir | -docsdir | --filesdir | -filesdir)
            _filedir -d
            return
            ;;
        --lock-timeout | -lock-timeout)
            return
            ;;
        --syncpeers | -syncpeers)
            _known_hosts_real -- "$cur"
            return
            ;;
    esac

    # The command is the first word that is neither a switch nor a switch's value.
    local i command= position=0
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
            --datadir | -datadir | --docsdir | -docsdir | --filesdir | -filesdir | --syncpeers | -syncpeers | \
                --lock-timeout | -lock-timeout)
                ((i++))
                ;;
            -*) ;;
            *)
                if [[ -z $command ]]; then
                    command=${words[i]}
                else
                    ((position++))
                fi
                ;;
        esac
    done

    if [[ -z $command ]]; then
        if [[ $cur == -* ]]; then
            local switches='--datadir --docsdir --filesdir --syncpeers --lock-timeout --test-key-cost --help --version'
            COMPREPLY=($(compgen -W "$switches" -- "$cur"))
        else
            COMPREPLY=($(compgen -W "help $(_kestrin_cli_commands "${words[0]}")" -- "$cur"))
        fi
        return
    fi

    # One entry per command whose arguments are files, folders or fixed words.
    case $command in
        help)
            ((position == 0)) && COMPREPLY=($(compgen -W "$(_kestrin_cli_commands "${words[0]}")" -- "$cur"))
            ;;
        dump | restore) _filedir ;;
        encipher | decipher)
            # --legacy goes before IN and OUT.
            if [[ $cur == -* ]]; then
                [[ $prev == "$command" ]] && COMPREPLY=($(compgen -W '--legacy' -- "$cur"))
            elif ((position < 2)); then
                _filedir
            fi
            ;;
        passwd) [[ $prev == "$command" ]] && COMPREPLY=($(compgen -W '--recovery-code' -- "$cur")) ;;
        merge) [[ $cur == -* ]] && COMPREPLY=($(compgen -W '--dry-run --force' -- "$cur")) || _filedir -d ;;
        set) ((position == 0)) && COMPREPLY=($(compgen -W 'OwnerName EMail DeviceName ComPassword' -- "$cur")) ;;
        backup) [[ $prev != --note ]] && COMPREPLY=($(compgen -W '--note --legacy' -- "$cur")) ;;
        sync) COMPREPLY=($(compgen -W '--wait --forever --with --timeout --force' -- "$cur")) ;;
        cat) ((position == 0)) && [[ $cur == -* ]] && COMPREPLY=($(compgen -W '-n' -- "$cur")) ;;
        find) [[ $cur == -* ]] && COMPREPLY=($(compgen -W '--folder --table' -- "$cur")) ;;
    esac
} &&
    complete -F _kestrin_cli kestrin-cli
