# fish completion for marovel-cli
#
# Commands and options come from the program's own --help, and --port from
# the ports it lists, so that completion follows the program (as bash's does).

function __marovel_cli_commands
    # "  name   what it does" under Subcommands:, as fish's name<TAB>description.
    marovel-cli --help 2>/dev/null | awk '
        /^Subcommands:/ { on = 1; next }
        on && /^  [a-z]/ { name = $1; sub(/^ +[^ ]+ +/, ""); print name "\t" $0; next }
        on && /^$/ { on = 0 }'
end

function __marovel_cli_command
    # The command named so far on the line, if any.
    set -l commands (__marovel_cli_commands | string replace -r '\t.*' '')
    for word in (commandline -opc)[2..-1]
        if contains -- $word $commands
            echo $word
            return 0
        end
    end
    return 1
end

function __marovel_cli_options
    set -l command (__marovel_cli_command); or return
    marovel-cli $command --help 2>/dev/null |
        string match -r -- '^  (?:-[a-zA-Z],)?--[a-z][a-z-]*' | string trim |
        string split ,
end

function __marovel_cli_ports
    marovel-cli ports --json 2>/dev/null | string match -r -g -a '"(?:path|by_id)":"([^"]*)"'
end

function __marovel_cli_profiles
    # Profiles are JSON files; folders lead to them.
    __fish_complete_suffix .json | string match -r -- '^[^\t]*(\.json|/)(\t.*)?$'
end

function __marovel_cli_previous_is
    set -l words (commandline -opc)
    contains -- $words[-1] $argv
end

complete -c marovel-cli -f
complete -c marovel-cli -n 'not __marovel_cli_command; and not string match -q -- "-*" (commandline -ct)' \
    -a '(__marovel_cli_commands)'
complete -c marovel-cli -n 'not __marovel_cli_command' -l help -l version
complete -c marovel-cli -n '__marovel_cli_previous_is --port' -x -a '(__marovel_cli_ports)'
complete -c marovel-cli -n '__marovel_cli_previous_is -o --output --log --db --config' -F -r
complete -c marovel-cli -n '__marovel_cli_previous_is --trace' -F -r -a -
complete -c marovel-cli -n '__marovel_cli_previous_is --format' -x -a 'json text hex'
complete -c marovel-cli -n '__marovel_cli_previous_is --result' -x -a 'written unchanged failed interrupted'
complete -c marovel-cli -n '__marovel_cli_previous_is --wait --count --station --operator --batch --since --until --profile' -x
complete -c marovel-cli -n '__marovel_cli_command; and string match -q -- "-*" (commandline -ct)' \
    -a '(__marovel_cli_options)'
complete -c marovel-cli -n '__marovel_cli_command | string match -q -r "^(write|diff|provision)\$"; and not string match -q -- "-*" (commandline -ct); and not __marovel_cli_previous_is --port -o --output --log --db --config --trace --format --result --wait --count --station --operator --batch --since --until --profile' \
    -a '(__marovel_cli_profiles)'
