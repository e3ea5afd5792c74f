# settings.tcl --
#
#     Settings and workspace: the persistent GUI defaults and the
#     settings-array file format they are stored in (also used by the
#     control-defaults files and the converter's cpStart and extraInfo), the
#     user profiles, the per-analysis work directory below temp, and the ways
#     of leaving the program.  Every unexpected failure of a file or directory
#     operation made here ends the program through ErrorExit.  The helpers
#     that join a name read from a directory, a file or the user to a path
#     (JoinName, NameTail, DirectoryNames, EntryExists) serve the whole
#     program.
#
#     Owns the arrays guiDefaults and guiDefaultsPreserve, and the aGlobal
#     keys of the profile (i_profileName, i_guiDefaultsPath, i_guiDefaultsId,
#     i_controlDefaultsDirectory) and of the work directory (i_tempPath,
#     i_uniqueDirectorySlash*, i_path*).

# ---------------------------------------------------------------------------
# Files and directories
# ---------------------------------------------------------------------------

# MakeDirectory --
#     Creates a directory and its missing parents; an existing directory is
#     no error.
# Arguments:
#     path  the directory
# Results:
#     None.  A failure ends the program through ErrorExit.
proc MakeDirectory {path} {
    # A plain file in the way or a refused permission is not something the
    # program can mend.
    if {[catch {file mkdir $path} message]} {
        ErrorExit $message
    }
    return
}

# DeleteDirectory --
#     Removes a file or a directory with everything in it; a missing path is
#     no error.
# Arguments:
#     path  the file or directory
# Results:
#     None.  A failure ends the program through ErrorExit.
proc DeleteDirectory {path} {
    if {[catch {file delete -force -- $path} message]} {
        ErrorExit $message
    }
    return
}

# OpenChannel --
#     Opens a file with the given access and creation mode.  A path that
#     begins with "|" is opened as a file of the current directory, never
#     as a command pipeline.
# Arguments:
#     path         the file
#     access       access flags for open
#     permissions  octal digits of the mode used when the file is created
# Results:
#     The open channel.  A failure ends the program through ErrorExit.
proc OpenChannel {path access {permissions 644}} {
    if {[string index $path 0] eq "|"} {
        set path ./$path
    }
    if {[catch {open $path $access 0$permissions} channel]} {
        ErrorExit $channel
    }
    return $channel
}

# OpenWriteTruncate --
#     Opens a file for writing, creating or emptying it.
# Arguments:
#     path         the file
#     permissions  octal digits of the mode of a new file, 644 by default
# Results:
#     The open channel.
proc OpenWriteTruncate {path {permissions 644}} {
    return [OpenChannel $path {WRONLY CREAT TRUNC} $permissions]
}

# OpenReadOnly --
#     Opens an existing file for reading.
# Arguments:
#     path  the file
# Results:
#     The open channel.
proc OpenReadOnly {path} {
    return [OpenChannel $path RDONLY]
}

# OpenReadWriteTruncate --
#     Opens a file for reading and writing, creating or emptying it.
# Arguments:
#     path  the file
# Results:
#     The open channel.
proc OpenReadWriteTruncate {path} {
    return [OpenChannel $path {RDWR CREAT TRUNC} 644]
}

# OpenReadCreate --
#     Opens a file for reading, creating it empty when it is missing.
# Arguments:
#     path  the file
# Results:
#     The open channel.
proc OpenReadCreate {path} {
    return [OpenChannel $path {RDONLY CREAT} 644]
}

# ---------------------------------------------------------------------------
# Names from directories, files and users
#
#     Tcl takes a path that begins with "~" for a home directory ("~" is
#     the user's own, "~ann" is ann's), and "file join $dir ~x" returns
#     "~x" alone.  A name read from a directory listing, from a file or
#     typed by the user may begin with "~" and must still name an entry of
#     its own directory: every such name is joined with JoinName, and
#     directories are listed with DirectoryNames.  These procedures are
#     for every part of the program that lists directories or takes names.
# ---------------------------------------------------------------------------

# JoinName --
#     Joins a name to a directory with one "/", whatever the name looks
#     like: a name that begins with "~" stays an entry of the directory.
# Arguments:
#     directory  the directory, an absolute path
#     name       one name, as read from a listing, a file or the user
# Results:
#     The path of the name in the directory.
proc JoinName {directory name} {
    return [string trimright $directory /]/$name
}

# NameTail --
#     The last component of a path as it stands.  Unlike file tail, which
#     gives "./~x" for a component "~x", the name comes back unchanged.
# Arguments:
#     path  the path
# Results:
#     Everything after the last "/" (the whole path when it has none).
proc NameTail {path} {
    return [string range $path [expr {[string last / $path] + 1}] end]
}

# DirectoryNames --
#     The names in a directory, without those that begin with a dot, in
#     dictionary order.  A missing or unreadable directory has no names.
# Arguments:
#     directory  the directory, an absolute path
#     types      glob -types of the entries to list; "" for every entry
# Results:
#     The list of names, each to be joined with JoinName.
proc DirectoryNames {directory {types {}}} {
    set options [list -nocomplain -tails -directory $directory]
    if {$types ne ""} {
        lappend options -types $types
    }
    return [lsort -dictionary [glob {*}$options *]]
}

# EntryExists --
#     Tells whether a directory entry exists, without following a symbolic
#     link: a dangling link is an entry too.
# Arguments:
#     path  the path of the entry
# Results:
#     1 or 0.
proc EntryExists {path} {
    # A missing entry is what the lstat failure means here.
    return [expr {![catch {file lstat $path status}]}]
}

# ---------------------------------------------------------------------------
# Names and texts in files of lines
#
#     The settings files, the control-defaults files, the control file and
#     the inputs of the plotter and the corrector are files of lines that
#     other programs (and this one) read a line at a time; in the namelists
#     among them a text stands between apostrophes.  A name or a text may
#     never end its line or its quotes early, or what follows it would be
#     read as settings or parameters of their own.  The rule:
#
#     1. A name that enters the program - a chosen file or directory, a
#        typed save directory, profile name or control-defaults name, HOME
#        - may hold no control character (codes 0 to 31 and 127).  It is
#        refused with a message that names the character: a line feed or a
#        carriage return would end the line it is written into, and the
#        others are blanks or nothing to the readers.  No file needs them in
#        its name; renaming it is the remedy.
#     2. Every writer of such a file refuses, as a last line of defence, a
#        key or a value that holds a line feed or a carriage return: it
#        writes nothing of it rather than a line that is read as two.
#     3. A namelist text keeps its apostrophes single, as it always has,
#        unless a reader could take one of them for the end of the text:
#        then every apostrophe in it is doubled (NamelistText), and the
#        readers take two apostrophes in a row as one.  The converters
#        follow the same rule.
# ---------------------------------------------------------------------------

# CharacterName --
#     The words that name a character in a message.
# Arguments:
#     char  one character
# Results:
#     "a line break", "a carriage return", "a tab", or "a control character
#     (code N)".
proc CharacterName {char} {
    switch -- $char {
        \n {
            return "a line break"
        }
        \r {
            return "a carriage return"
        }
        \t {
            return "a tab"
        }
    }
    return "a control character (code [scan $char %c])"
}

# ControlCharacter --
#     Finds the first control character of a name.
# Arguments:
#     text  the name
# Results:
#     "" when it holds none; otherwise the words that name the character
#     (CharacterName).
proc ControlCharacter {text} {
    if {[regexp {[\x00-\x1f\x7f]} $text char]} {
        return [CharacterName $char]
    }
    return ""
}

# LineBreak --
#     Finds the first character of a text that ends a line: a line feed or
#     a carriage return.
# Arguments:
#     text  the text
# Results:
#     "" when it holds none; otherwise the words that name it.
proc LineBreak {text} {
    if {[regexp {[\n\r]} $text char]} {
        return [CharacterName $char]
    }
    return ""
}

# ShownName --
#     A name as a message shows it: each control character written as the
#     escape that stands for it (\n, \r, \t, \xNN), so that the name shows
#     on one line.
# Arguments:
#     text  the name
# Results:
#     The text to show.
proc ShownName {text} {
    set shown ""
    foreach char [split $text ""] {
        switch -- $char {
            \n {append shown \\n}
            \r {append shown \\r}
            \t {append shown \\t}
            default {
                if {[regexp {[\x00-\x1f\x7f]} $char]} {
                    append shown [format \\x%02X [scan $char %c]]
                } else {
                    append shown $char
                }
            }
        }
    }
    return $shown
}

# RefuseName --
#     Tells the user that a name cannot be used, if it holds a control
#     character.
# Arguments:
#     name       the name or path
#     what       what it names, for the message ("data file", ...)
#     remedy     what to do, the last paragraph of the message
#     oldWindow  the window to return to when the message closes
# Results:
#     1 when the name was refused (the message has been shown and closed),
#     0 when it is usable.
proc RefuseName {name what remedy {oldWindow .}} {
    set char [ControlCharacter $name]
    if {$char eq ""} {
        return 0
    }
    # A path may be long: the message scrolls rather than outgrow the
    # screen.
    ScrolledMessage2Buttons "Unusable name" left "     The name of the\
        $what\n\n[ShownName $name]\n\nholds $char.  Names are written into\
        files of lines that Quenfit and the other programs read, and such a\
        character would break those lines.\n\n     $remedy" OK 1 $oldWindow
    return 1
}

# NamelistText --
#     A text as it stands between the apostrophes of a namelist value: its
#     apostrophes single, unless it holds two apostrophes in a row, an
#     apostrophe followed (after blanks) by a comma, or ends in an
#     apostrophe, which a reader could take for its end or pair with the
#     closing one: then every apostrophe is doubled.
# Arguments:
#     text  the text
# Results:
#     The text to put between the apostrophes.
proc NamelistText {text} {
    if {[regexp {''|'[ \t]*,|'$} $text]} {
        return [string map {' ''} $text]
    }
    return $text
}

# ---------------------------------------------------------------------------
# Settings-array files
# ---------------------------------------------------------------------------

# ReadArray --
#     Adds the entries of a settings-array file to an array.  Each line holds
#     a key and a value separated by the first blank; lines of fewer than
#     three characters are skipped, and a line without a blank gives its key
#     the value of one blank.
# Arguments:
#     arrayName     name of the global array to fill
#     channel       open channel, left open
#     convertTilde  1: a value beginning "~/.quenfit/" is made absolute
#     skipBlank     1: values are trimmed, and blank values are skipped
# Results:
#     None.  Side effects: the array gains or replaces entries.
proc ReadArray {arrayName channel convertTilde skipBlank} {
    upvar #0 $arrayName array
    global aGlobal

    while {[gets $channel line] >= 0} {
        # 1. and 2. Leading white space goes; very short lines are skipped.
        set line [string trimleft $line " \t\n\r"]
        set length [string length $line]
        if {$length < 3} {
            continue
        }

        # 3. to 5. Key and value, split at the first blank.
        set blank [string first " " $line]
        if {$blank < 0} {
            set blank [expr {$length - 1}]
        }
        if {$blank == $length - 1} {
            set value " "
        } else {
            set value [string range $line [expr {$blank + 1}] end]
        }
        set key [string trim [string range $line 0 $blank]]

        # 6. The tilde form back to the absolute per-user directory.
        if {$convertTilde && [string first "~/.quenfit/" $value] == 0} {
            set value $aGlobal(i_writeAccessDirectory)[string range $value 10 end]
        }

        # 7. Blank values may be skipped.
        if {$skipBlank} {
            set value [string trim $value]
            if {$value eq ""} {
                continue
            }
        }

        # 8. A later line with the same key wins.
        set array($key) $value
    }
    return
}

# WriteArray --
#     Writes the entries of an array as a settings-array file, one line
#     " key value" each, in dictionary order of the keys.
# Arguments:
#     arrayName  name of the global array
#     channel    open channel, left open
#     toTilde    1: values in the per-user directory are written in the
#                tilde form, which stays valid when the home directory moves
# Results:
#     None.  Values changed to the tilde form are changed in the array too.
#     An entry whose key or value holds a line feed or a carriage return
#     is not written (it would be read back as two entries): a line on
#     standard error names it.  A failed write ends the program through
#     ErrorExit.
proc WriteArray {arrayName channel {toTilde 0}} {
    upvar #0 $arrayName array
    global aGlobal

    # 1. Nothing to write for a missing array.
    if {![array exists array]} {
        return
    }

    # 2. Where the home directory ends in the per-user directory path: the
    #    path is the home directory and "/.quenfit", and the home directory
    #    may hold "/.quenfit" itself.
    set home $aGlobal(i_writeAccessDirectory)
    set p [string last "/.quenfit" $home]

    # 3. The lines.
    foreach key [lsort -dictionary [array names array]] {
        set value $array($key)
        if {$toTilde && [string length $value] >= $p + 8} {
            set value [string trimleft $value]
            if {[string first $home $value] == 0} {
                set value ~[string range $value $p end]
            }
            set array($key) $value
        }
        # A line break would make the rest of the value a line, and so a
        # setting, of its own.
        set char [LineBreak "$key $value"]
        if {$char ne ""} {
            puts stderr "Quengui: the entry [ShownName $key] holds $char\
                and is not written: [ShownName $value]"
            continue
        }
        # 4. A full disk or a closed channel ends the program.
        if {[catch {puts $channel " $key $value"} message]} {
            ErrorExit $message
        }
    }
    return
}

# ---------------------------------------------------------------------------
# GUI defaults
# ---------------------------------------------------------------------------

# InitializeGuiDefaults --
#     Sets the built-in GUI defaults, overwriting existing keys.
# Arguments:
#     None.
# Results:
#     None.  Side effects: guiDefaults is filled; the basis-set directory
#     is created.
proc InitializeGuiDefaults {} {
    global guiDefaults aGlobal

    set guiDefaults(i_printCommand) evince
    set guiDefaults(i_printCommandPlot) $guiDefaults(i_printCommand)
    set guiDefaults(i_printPlot) 1
    set guiDefaults(i_displayCommand) lpr
    set guiDefaults(i_displayPlot) 0
    set guiDefaults(i_basisPath) " "
    set guiDefaults(i_basisDirectory) \
        [file join $aGlobal(i_writeAccessDirectory) basis-sets]
    MakeDirectory $guiDefaults(i_basisDirectory)
    set guiDefaults(i_executionScriptPath) \
        [file join $aGlobal(i_executionScriptDirectory) standard]
    set guiDefaults(i_nSaveDirectorySegments) 0
    set guiDefaults(i_deleteAfterSeconds) [expr {1.0 * 3600 * 24}]
    set guiDefaults(i_saveTable) 1
    set guiDefaults(i_savePs) 1
    set guiDefaults(i_saveCsv) 0
    set guiDefaults(i_saveControl) 0
    set guiDefaults(i_saveCoord) 0
    set guiDefaults(i_saveCoraw) 0
    set guiDefaults(i_savePrint) 0
    set guiDefaults(i_savemet) 0
    set guiDefaults(i_saveh2o) 0
    set guiDefaults(i_plotAbsoluteValue) 1
    set guiDefaults(i_plotTimeDomain) 0
    set guiDefaults(i_plotFrequencyDomain) 0
    set guiDefaults(i_niceIncrement) 5
    set guiDefaults(i_colorEntry) green
    set guiDefaults(i_colorFollowMe) yellow
    set guiDefaults(i_colorActiveFollowMe) green
    set guiDefaults(i_colorDanger) red
    set guiDefaults(i_colorCheckButton) blue
    set guiDefaults(i_preserveConfiguration) 0
    set guiDefaults(i_balloonWait) 3000
    set guiDefaults(i_fileTypeBruker) "fid*  FID*"
    set guiDefaults(i_fileTypeGe5) "P?????  G*"
    set guiDefaults(i_fileTypeGeLx) "p*.7  P*.7  P*.7.??"
    set guiDefaults(i_fileTypePhilips) "*"
    set guiDefaults(i_fileTypeMarconi) "*"
    set guiDefaults(i_fileTypeSiemens) "*"
    set guiDefaults(i_fileTypeToshiba) "*"
    set guiDefaults(i_fileTypeVarian) "fid"
    set guiDefaults(i_fileTypeNifti) "*.nii  *.nii.gz"
    set guiDefaults(i_fileTypeOther) "*"
    set guiDefaults(i_installing) 0
    set guiDefaults(i_fontPoints) 10
    return
}

# RepairGuiDefaults --
#     Puts the built-in default back in place of every loaded setting that
#     the program cannot use (a hand-edited gui-defaults may hold a blank
#     font size or an unknown colour name), so that the start-up goes on.
#     Each replaced value is named in one line on standard error.
# Arguments:
#     builtIn  the built-in defaults, as a key/value list
# Results:
#     None.  Side effects: guiDefaults keys are replaced.
proc RepairGuiDefaults {builtIn} {
    global guiDefaults
    set checks {
        i_fontPoints          PositiveInteger
        i_niceIncrement       NonNegativeInteger
        i_deleteAfterSeconds  NonNegativeNumber
        i_colorEntry          Colour
        i_colorFollowMe       Colour
        i_colorActiveFollowMe Colour
        i_colorDanger         Colour
        i_colorCheckButton    Colour
    }
    foreach {key check} $checks {
        if {![info exists guiDefaults($key)]
                || [UsableSetting $check $guiDefaults($key)]} {
            continue
        }
        set default [dict get $builtIn $key]
        puts stderr "Quengui: gui-defaults: $key \"$guiDefaults($key)\"\
            cannot be used; the built-in default \"$default\" is used."
        set guiDefaults($key) $default
    }
    return
}

# UsableSetting --
#     Tells whether a setting's value is of the kind the program needs.
# Arguments:
#     check  PositiveInteger, NonNegativeInteger, NonNegativeNumber or
#            Colour
#     value  the value
# Results:
#     1 or 0.
proc UsableSetting {check value} {
    switch -- $check {
        PositiveInteger {
            return [expr {[string is integer -strict $value] && $value > 0}]
        }
        NonNegativeInteger {
            return [expr {[string is integer -strict $value] && $value >= 0}]
        }
        NonNegativeNumber {
            # Infinity and NaN are no age limit.
            return [expr {[string is double -strict $value]
                && $value >= 0 && $value < 1e300}]
        }
        Colour {
            # The toolkit knows the name or it does not.
            return [expr {[string trim $value] ne ""
                && ![catch {winfo rgb . $value}]}]
        }
    }
    return 0
}

# SegmentCount --
#     The number of save-directory segments an array claims to hold.
# Arguments:
#     arrayName  name of the global array
# Results:
#     Its i_nSaveDirectorySegments when that is a whole number, else 0.
proc SegmentCount {arrayName} {
    upvar #0 $arrayName array
    set count $array(i_nSaveDirectorySegments)
    if {![string is integer -strict $count]} {
        return 0
    }
    return $count
}

# PreserveArray --
#     Copies the preserved configuration (the keys named in
#     aGlobal(i_preserveConfigurationNames) and the save-directory segments)
#     from one array into another.
# Arguments:
#     sourceName  name of the global array to copy from
#     targetName  name of the global array to copy into
# Results:
#     None.  Keys the source does not hold stay as they are in the target,
#     except the target's own segments, which are removed first.
proc PreserveArray {sourceName targetName} {
    upvar #0 $sourceName source $targetName target
    global aGlobal

    # 1. The target's segments go.
    if {[info exists target(i_nSaveDirectorySegments)]} {
        set count [SegmentCount $targetName]
        for {set i 1} {$i <= $count} {incr i} {
            unset -nocomplain target(i_saveDirectorySegment$i)
        }
        unset target(i_nSaveDirectorySegments)
    }

    # 2. The named keys, the segment count among them.
    foreach name $aGlobal(i_preserveConfigurationNames) {
        if {[info exists source(i_$name)]} {
            set target(i_$name) $source(i_$name)
        }
    }

    # 3. The source's segments.
    if {[info exists source(i_nSaveDirectorySegments)]} {
        set count [SegmentCount $sourceName]
        for {set i 1} {$i <= $count} {incr i} {
            if {[info exists source(i_saveDirectorySegment$i)]} {
                set target(i_saveDirectorySegment$i) \
                    $source(i_saveDirectorySegment$i)
            }
        }
    }
    return
}

# SaveGuiDefaults --
#     Writes guiDefaults to the profile's gui-defaults file.  The new file is
#     written beside the old one and renamed into its place, so that a
#     failed write never leaves the user without settings.  A gui-defaults
#     that is a symbolic link stays one: the file it points to is replaced.
#     The file keeps its permissions.  When its directory takes no new file
#     but the file itself may be written, it is written in place.  Before
#     the profile's settings have been loaded at start-up there is nothing
#     to save, and nothing is written.
# Arguments:
#     None.
# Results:
#     None.  A failure ends the program through ErrorExit.
proc SaveGuiDefaults {} {
    global guiDefaults aGlobal

    if {![info exists aGlobal(i_guiDefaultsLoaded)]} {
        return
    }

    # 1. A frozen configuration is put back as it was at start-up.
    if {$guiDefaults(i_preserveConfiguration) == 1} {
        PreserveArray guiDefaultsPreserve guiDefaults
    }

    # 2. The file was opened for reading at start-up; it may be gone.
    if {[info exists aGlobal(i_guiDefaultsId)]} {
        catch {close $aGlobal(i_guiDefaultsId)}
    }

    # 3. and 4. Write the new file, then put it in place of the old one.
    set path [LinkTarget $aGlobal(i_guiDefaultsPath)]
    # A pipe, a device or another file that is not a regular one is never
    # replaced by the settings.
    if {![catch {file type $path} type] && $type ne "file"} {
        ErrorExit "Cannot save the settings: $path is not a regular file."
    }
    set newPath $path.new
    # A directory that takes no new file refuses the open; the old file is
    # then written in place.
    if {[catch {open $newPath {WRONLY CREAT TRUNC} 0644} channel]} {
        set aGlobal(i_guiDefaultsId) [OpenWriteTruncate $path 644]
        WriteArray guiDefaults $aGlobal(i_guiDefaultsId) 1
        CloseSettingsFile $aGlobal(i_guiDefaultsId) ""
        unset aGlobal(i_guiDefaultsId)
        return
    }
    set aGlobal(i_guiDefaultsId) $channel
    WriteArray guiDefaults $aGlobal(i_guiDefaultsId) 1
    CloseSettingsFile $aGlobal(i_guiDefaultsId) $newPath
    unset aGlobal(i_guiDefaultsId)
    # The old file's permissions carry over to the new one.
    if {[file exists $path]} {
        set permissions [file attributes $path -permissions]
        if {[catch {file attributes $newPath -permissions $permissions} \
                message]} {
            catch {file delete -- $newPath}
            ErrorExit $message
        }
    }
    if {[catch {file rename -force -- $newPath $path} message]} {
        catch {file delete -- $newPath}
        ErrorExit $message
    }
    return
}

# CloseSettingsFile --
#     Closes a settings file that has been written.  Buffered lines reach
#     the disk only here, so a full disk shows now.
# Arguments:
#     channel  the open channel
#     newPath  a new file to remove when the close fails, or ""
# Results:
#     None.  A failure ends the program through ErrorExit.
proc CloseSettingsFile {channel newPath} {
    if {[catch {close $channel} message]} {
        if {$newPath ne ""} {
            catch {file delete -- $newPath}
        }
        ErrorExit $message
    }
    return
}

# LinkTarget --
#     The file that a path names after every symbolic link on its last
#     component has been followed; the path itself when it is no link.
# Arguments:
#     path  an absolute path
# Results:
#     The path of the file that is no link (it may not exist).
proc LinkTarget {path} {
    # A loop of links ends after as many steps as the system allows.
    for {set step 0} {$step < 40} {incr step} {
        if {[catch {file type $path} type] || $type ne "link"} {
            return $path
        }
        set target [file readlink $path]
        if {[string index $target 0] ne "/"} {
            set target [JoinName [file dirname $path] $target]
        }
        set path $target
    }
    return $path
}

# ---------------------------------------------------------------------------
# User profiles
# ---------------------------------------------------------------------------

# ListProfiles --
#     The names of the user profiles: the directories in the profiles
#     directory whose names do not begin with a dot, in dictionary order.
#     A name with a control character is no profile: its paths would go
#     into the settings file (CreateNewProfile never makes one).
# Arguments:
#     None.
# Results:
#     The list of names.
proc ListProfiles {} {
    global aGlobal
    set profiles {}
    foreach name [DirectoryNames $aGlobal(i_profilesDirectory) d] {
        if {[ControlCharacter $name] eq ""} {
            lappend profiles $name
        }
    }
    return $profiles
}

# OfferProfile --
#     Chooses the user profile for this run, asking only when there are
#     several, and opens its gui-defaults file for reading.
# Arguments:
#     None.
# Results:
#     None.  Side effects: i_profileName, i_guiDefaultsPath,
#     i_guiDefaultsId and i_controlDefaultsDirectory are set; the profile's
#     directory becomes the most recently modified one.
proc OfferProfile {} {
    global aGlobal guiDefaults frame

    # 1. The profiles.
    set profiles [ListProfiles]
    set profilesDirectory $aGlobal(i_profilesDirectory)

    if {[llength $profiles] == 0} {
        # 2. A new user gets profile 1.
        MakeDirectory $profilesDirectory/1
        set aGlobal(i_profileName) 1
    } elseif {[llength $profiles] == 1} {
        # 3. A single profile needs no question.
        set aGlobal(i_profileName) [lindex $profiles 0]
    } else {
        # 4. Preselect the profile used last: of equal times the first in
        #    list order wins.
        set best ""
        foreach name $profiles {
            set time [file mtime [JoinName $profilesDirectory $name]]
            if {$best eq "" || $time > $bestTime} {
                set best $name
                set bestTime $time
            }
        }
        set aGlobal(i_profileName) $best
        AskProfile $profiles
    }

    # 5. to 7. The profile's files, and the mark of the profile used last.
    set directory [JoinName $profilesDirectory $aGlobal(i_profileName)]
    set aGlobal(i_guiDefaultsPath) $directory/gui-defaults
    set aGlobal(i_guiDefaultsId) [OpenReadCreate $aGlobal(i_guiDefaultsPath)]
    set aGlobal(i_controlDefaultsDirectory) $directory/control-defaults
    MakeDirectory $aGlobal(i_controlDefaultsDirectory)
    # Only the choice at the next start depends on the time stamp.
    RunProgram touch [list $directory]
    return
}

# AskProfile --
#     The window in which the user picks one of several profiles.
# Arguments:
#     profiles  the profile names, in list order
# Results:
#     None.  aGlobal(i_profileName) holds the chosen name.
proc AskProfile {profiles} {
    global aGlobal guiDefaults frame
    set color $guiDefaults(i_colorEntry)

    # 1. The window, with the root window below it.
    catch {grab release .}
    set w .offerProfile
    set frame(offerProfile) $w
    MakeTopLevel $w 5 "Select User Profile"
    wm minsize $w 716 768
    catch {lower . $w}

    # 2. and 3. What to do.
    message $w.message -aspect 1000 -borderwidth 10 -justify left -text \
        "Below is a list of your User Profiles.\n\nThe selected User Profile\
        is shown in $color, just below \"Selected Profile.\"\n\nYou can\
        select another User Profile by clicking on its name below."
    pack $w.message -side top -anchor w
    label $w.instructions -justify left -wraplength 2000 -borderwidth 10 \
        -text "Click on \"Use Selected Profile\" below when you are\
        satisfied with the $color Profile.\n\n"
    pack $w.instructions -side top -anchor w

    # 4. The list of names, always shown; a click selects at once.  The
    #    entry cannot be typed into, and its read-only look would grey out
    #    the chosen name: it shows the name in the entry colour instead, as
    #    the instructions say, and so does the chosen row of the list.
    tixComboBox $w.profiles -dropdown 0 -grab local -editable 0 \
        -label "Selected Profile:" -labelside top -selectmode immediate \
        -variable aGlobal(i_profileName)
    foreach name $profiles {
        $w.profiles insert end $name
    }
    set height [llength $profiles]
    if {$height > 4} {
        set height 4
    }
    set entry [$w.profiles subwidget entry]
    $entry configure -background $color -foreground black \
        -disabledbackground $color -disabledforeground black \
        -readonlybackground $color
    set list [$w.profiles subwidget listbox]
    $list configure -height $height -selectbackground $color \
        -selectforeground black
    set index [lsearch -exact $profiles $aGlobal(i_profileName)]
    $list selection set $index
    $list see $index
    #    The scrolled frame around the list is as high as the list asks
    #    for, so that no row is cut.
    [$w.profiles subwidget slistbox] configure \
        -height [winfo reqheight $list]
    pack $w.profiles -side top -anchor w -fill x

    # 5. and 6. The answer is the window's end.  The button is the
    #    window's default button (Return presses it), right below the list.
    button $w.chooseme -text "Use Selected Profile" -background yellow \
        -default active \
        -activebackground green -command [list DestroyWindowElaborately $w .]
    pack $w.chooseme -side top -anchor w -padx 15 -pady 10
    tkwait window $w
    return
}

# CorrectVersion5To6DirectoryChange --
#     Moves a stored control-defaults path of the older layout, which kept
#     control-defaults directly in the per-user directory, into the current
#     profile.  Only the stored path changes; no file is moved.
# Arguments:
#     None.
# Results:
#     None.
proc CorrectVersion5To6DirectoryChange {} {
    global guiDefaults aGlobal

    # 1. and 2. Nothing stored, or already in the profile layout.
    if {![info exists guiDefaults(i_controlDefaultsPath)]} {
        return
    }
    set path $guiDefaults(i_controlDefaultsPath)
    if {[string first "/.quenfit/profiles" $path] > 0} {
        return
    }

    # 3. The profile goes in front of every control-defaults component.
    #    The path is taken apart and put together at its "/" characters,
    #    so that a profile name or a file name that begins with "~" stays
    #    what it is.
    set components {}
    foreach component [split $path /] {
        if {$component eq "control-defaults"} {
            lappend components profiles $aGlobal(i_profileName)
        }
        lappend components $component
    }
    set guiDefaults(i_controlDefaultsPath) [join $components /]
    return
}

# ProfileNameProblem --
#     Tells why a text cannot name a profile directory.
# Arguments:
#     name  the entered name, trimmed
# Results:
#     "" for a usable name; otherwise "blank", "path" or the words that
#     name a control character in it (ControlCharacter).
proc ProfileNameProblem {name} {
    if {$name eq ""} {
        return blank
    }
    if {[string first / $name] >= 0 || $name eq "." || $name eq ".."} {
        return path
    }
    return [ControlCharacter $name]
}

# CreateNewProfile --
#     Saves the settings into a new (or another existing) profile and ends
#     the program; Cancel saves into the current profile and ends it.
# Arguments:
#     None.
# Results:
#     Does not return.
proc CreateNewProfile {} {
    global aGlobal guiDefaults frame
    set color $guiDefaults(i_colorEntry)
    set again "Click on \"OK\" and then enter another User Profile name in\
        the $color field, \nor you can click on \"OK\" and then on \"Cancel\"\
        to exit without creating a Profile."

    while 1 {
        # 1. The window.
        set w .createNewProfile
        set frame(createNewProfile) $w
        MakeTopLevel $w 5 "New User Profile Name"
        wm minsize $w 771 382
        IgnoreCloseRequest $w

        # 2. to 4. Instructions and the entry field.
        message $w.message -aspect 1000 -borderwidth 0 -justify left -text \
            "In the $color field below, enter the new User Profile name where\
            your default settings are to be saved.\n\n     In the window at\
            the bottom, are your User Profile names that already exist.\nIf\
            you enter one of these names in the $color field, then you will\
            overwrite this old User Profile with your current one."
        pack $w.message -side top -anchor w
        frame $w.name
        label $w.name.label -text "New filename: "
        set aGlobal(i_entry) " "
        entry $w.name.entry -width 40 -relief sunken -background $color \
            -textvariable aGlobal(i_entry)
        pack $w.name.label $w.name.entry -side left
        pack $w.name -side top -anchor w
        label $w.instructions -justify left -wraplength 2000 -text \
            "Click on \"Save\" below to create the User Profile that you\
            entered in the $color field above.\n\nClick on \"Cancel\" to\
            continue using your old User Profile, without creating a new\
            one.\n\nIn either case, your default settings will be saved to\
            the chosen User Profile before exiting normally."
        pack $w.instructions -side top -anchor w

        # 5. The answers.
        frame $w.buttons
        button $w.buttons.save -text Save \
            -command [list set aGlobal(i_ok) 1]
        button $w.buttons.cancel -text Cancel \
            -command [list set aGlobal(i_ok) 2]
        pack $w.buttons.save -side left
        pack $w.buttons.cancel -side left -padx 40
        pack $w.buttons -side top -anchor w

        # 6. The profiles that exist.
        set profiles [ListProfiles]
        set height [expr {[llength $profiles] + 1}]
        if {$height > 10} {
            set height 10
        }
        set list [ScrolledText $w.profiles -width 60 -height $height \
            -wrap word]
        $list insert end [join $profiles \n]
        $list configure -state disabled
        pack $w.profiles -side top -anchor w -fill both -expand 1

        # 7. The answer.
        set aGlobal(i_ok) 0
        vwait aGlobal(i_ok)
        DestroyWindowElaborately $w

        # 8. Cancel keeps the current profile.
        if {$aGlobal(i_ok) == 2} {
            ExitSave
        }

        # 9. The name must be usable as one directory name.
        set name [string trim $aGlobal(i_entry)]
        switch -- [ProfileNameProblem $name] {
            blank {
                Message2Buttons "No User Profile Name entered" left \
                    "     Your entry in the $color field is blank.\n\n    \
                    Click on \"OK\" and then enter a User Profile name in the\
                    $color field, \nor you can click on \"OK\" and then on\
                    \"Cancel\" to exit without creating a Profile." OK 1
                continue
            }
            path {
                Message2Buttons "Bad User Profile Name" left \
                    "     Your entry in the $color field, \"$name\", cannot\
                    name a User Profile: a name may not contain \"/\" and may\
                    not be \".\" or \"..\".\n\n     $again" OK 1
                continue
            }
            "" {
            }
            default {
                Message2Buttons "Bad User Profile Name" left \
                    "     Your entry in the $color field,\
                    \"[ShownName $name]\", cannot name a User Profile: it\
                    holds [ProfileNameProblem $name], which the settings file\
                    cannot hold.\n\n     $again" OK 1
                continue
            }
        }

        # 10. The profile's directories; an existing profile is reused.
        set directory [JoinName $aGlobal(i_profilesDirectory) $name]
        set controlDirectory $directory/control-defaults
        MakeDirectory $controlDirectory

        # 11. A control-defaults file saved during this run moves along.
        if {[info exists aGlobal(i_controlDefaultsPathNew)]} {
            if {![MoveControlDefaults $aGlobal(i_controlDefaultsPathNew) \
                    $controlDirectory $again]} {
                continue
            }
            if {[info exists aGlobal(i_controlDefaultsFilename)]} {
                set guiDefaults(i_controlDefaultsPath) [JoinName \
                    $controlDirectory $aGlobal(i_controlDefaultsFilename)]
            }
        }

        # 12. Save into the chosen profile and end.
        set aGlobal(i_guiDefaultsPath) $directory/gui-defaults
        ExitSave
    }
}

# MoveControlDefaults --
#     Moves a control-defaults file into another profile's control-defaults
#     directory, keeping its name and replacing a file of that name.
# Arguments:
#     path       the file
#     directory  the other profile's control-defaults directory
#     again      the instruction shown after a failure
# Results:
#     1 when the file is in place, 0 after a failure has been shown.
proc MoveControlDefaults {path directory again} {
    global guiDefaults
    set target [JoinName $directory [NameTail $path]]

    # The current profile's own directory: the file is already in place,
    # and copying a file onto itself would empty it.
    if {[file normalize $target] eq [file normalize $path]} {
        return 1
    }
    if {[catch {file copy -force -- $path $target} message]} {
        Message2Buttons "Copy failed" left "     The following error occurred\
            while trying to copy your Control-Defaults to your new User\
            Profile:\n$message \n\n$again" OK 1
        return 0
    }
    catch {file delete -- $path}
    return 1
}

# ---------------------------------------------------------------------------
# The work directory of one analysis
# ---------------------------------------------------------------------------

# CloseTemporaryChannels --
#     Closes the channels that belong to the previous pass.
# Arguments:
#     None.
# Results:
#     None.  Missing or already closed channels are passed over; the keys
#     are removed, so that a channel name the system has since reused for
#     another file is never closed by mistake.
proc CloseTemporaryChannels {} {
    global aGlobal
    foreach key {i_idControlDefaults i_idCpStart i_idExtraInfoh2o
            i_idExtraInfomet i_idTestDump i_idTestPs} {
        if {[info exists aGlobal($key)]} {
            # The channel may have been closed by its user already.
            catch {close $aGlobal($key)}
            unset aGlobal($key)
        }
    }
    return
}

# PresentTime --
#     The current time on the clock of the file system that holds a
#     directory, so that it compares with the modification times there.
# Arguments:
#     directory  the directory
# Results:
#     The time in seconds.  A failure is not caught.
proc PresentTime {directory} {
    # The probe's name starts with a dot, so that no sweep of another
    # instance takes it for a work directory, and names this process, so
    # that two instances never share it.
    set probe [file join $directory .presentTime-[pid]]
    file delete -force -- $probe
    file mkdir $probe
    set time [file atime $probe]
    file delete -force -- $probe
    return $time
}

# DeleteTemporaryDirectories --
#     Removes the work directories that are finished (they hold a done
#     entry) or that have not been modified for longer than the age limit.
# Arguments:
#     None.
# Results:
#     None.  Failures to remove are ignored; the next pass tries again.
proc DeleteTemporaryDirectories {} {
    global aGlobal guiDefaults

    # 1. and 2. The temp directory must be there and usable.
    if {![info exists aGlobal(i_tempPath)]
            || ![file isdirectory $aGlobal(i_tempPath)]} {
        return
    }
    set temp $aGlobal(i_tempPath)
    if {[catch {cd $temp}]} {
        cd $aGlobal(i_pwd)
        return
    }

    # 3. and 4. The limit on the file system's own clock.
    set limit [expr {[PresentTime $temp] - $guiDefaults(i_deleteAfterSeconds)}]

    # 5. Entries whose names begin with a dot are never touched; plain
    #    files are treated like directories.  The entry's own time counts,
    #    also for a link, whose target may be gone.
    #    A name that begins with "~" is an entry of temp like any other.
    foreach name [DirectoryNames $temp] {
        set path [JoinName $temp $name]
        if {[catch {file lstat $path status}]} {
            continue
        }
        # A done entry counts even as a link whose target is gone.
        if {![EntryExists $path/done] && $status(mtime) > $limit} {
            continue
        }
        # A directory still in use by a process of another user may
        # refuse; it is tried again at the next pass.
        catch {file delete -force -- $path}
    }

    # 6. Back to the starting directory.
    cd $aGlobal(i_pwd)
    return
}

# WorkDirectoryName --
#     The name of a new work directory: the date to the second and the
#     process id.  A second pass within the same second would get the name
#     of a directory that an earlier analysis may still be writing into:
#     a name that exists, or that the previous pass used (its directory may
#     have been cleared since), is never returned; the next second is
#     awaited instead.
# Arguments:
#     None.
# Results:
#     The name, for example 05d-14h-03m-09s-4711pid.
proc WorkDirectoryName {} {
    global aGlobal
    while 1 {
        # A failing date command is not caught: it ends the program.
        set result [RunProgram date [list +%dd-%Hh-%Mm-%Ss]]
        if {[dict get $result failed]} {
            error [dict get $result errorText]
        }
        set name [dict get $result output]-[pid]pid
        if {![file exists [JoinName $aGlobal(i_tempPath) $name]]
                && (![info exists aGlobal(i_workDirectoryName)]
                    || $name ne $aGlobal(i_workDirectoryName))} {
            set aGlobal(i_workDirectoryName) $name
            return $name
        }
        after 100
    }
}

# InitializeTemporaries --
#     Makes this pass's work directory with its met and h2o subdirectories
#     and sets the paths of every file in it.
# Arguments:
#     directory  the work directory, an absolute path; by default a new
#                one below temp, named by WorkDirectoryName
# Results:
#     None.
proc InitializeTemporaries {{directory ""}} {
    global aGlobal

    # 1. and 2. The directory.
    set aGlobal(i_tempPath) [file join $aGlobal(i_writeAccessDirectory) temp]
    if {$directory eq ""} {
        set directory [file join $aGlobal(i_tempPath) [WorkDirectoryName]]
    }
    set directory [string trimright $directory /]/
    set aGlobal(i_uniqueDirectorySlash) $directory

    # 3. One subdirectory per data set.
    foreach set {h2o met} {
        set aGlobal(i_uniqueDirectorySlash$set) $directory$set/
        set aGlobal(i_pathRAW$set) ${directory}$set/RAW
        MakeDirectory $directory$set
        set aGlobal(i_pathExtraInfo$set) ${directory}$set/extraInfo
    }

    # 4. The fixed file paths.
    set aGlobal(i_pathCpStart) ${directory}met/cpStart
    set aGlobal(i_pathControl) ${directory}control
    set aGlobal(i_pathEddyfixin) ${directory}eddyfix.in
    set aGlobal(i_pathEddyfixout) ${directory}eddyfix.out
    set aGlobal(i_pathPlotin) ${directory}specview.in
    set aGlobal(i_pathPlotout) ${directory}specview.PS
    set aGlobal(i_pathPs) ${directory}ps
    set aGlobal(i_pathOutputScript) ${directory}outputScript

    # 5. Per-pass resets.
    set aGlobal(i_filenamesAsExtensions) 0
    set aGlobal(i_plotGlobalScaling) 0
    return
}

# ---------------------------------------------------------------------------
# Leaving the program
# ---------------------------------------------------------------------------

# ExitDelete --
#     Ends the program without saving the settings.
# Arguments:
#     status  exit status, 0 unless a fatal error ends the program
# Results:
#     Does not return.
proc ExitDelete {{status 0}} {
    global aGlobal

    # 1. The self-check's marker and dump; missing ones are no error.
    foreach key {i_testDoneDirectory i_testDumpPath} {
        if {[info exists aGlobal($key)]} {
            catch {file delete -force -- $aGlobal($key)}
        }
    }

    # 2. and 3. Every window goes with the root window.
    catch {grab release .}
    catch {destroy .}
    exit $status
}

# ExitSave --
#     Saves the settings, then ends the program.
# Arguments:
#     None.
# Results:
#     Does not return.
proc ExitSave {} {
    SaveGuiDefaults
    ExitDelete
}

# ResumeSession --
#     The "Do not exit" answer of the exit dialog.
# Arguments:
#     oldWindow  the window that had the grab before the dialog opened
# Results:
#     None.
proc ResumeSession {oldWindow} {
    DestroyWindowElaborately .exitQuery $oldWindow
    lower .
    return
}

# ExitQuery --
#     The exit dialog: exit saving the settings, stay, exit without saving,
#     or save into a new profile and exit.  It works at every moment of the
#     start-up: before the profile's settings are loaded, saving writes
#     nothing and no new profile is offered.
# Arguments:
#     None.
# Results:
#     Returns only when the user chooses to stay.
proc ExitQuery {} {
    global aGlobal frame

    # 1. The window.  Asked again while it is open (the root window's
    #    close button, for one), the open dialog stays the one to answer.
    set w .exitQuery
    if {[winfo exists $w]} {
        raise $w
        return
    }
    # The dialog that was waiting when the exit was asked for (the profile
    # chooser at start-up, for one) gets focus and grab back on "Do not
    # exit"; without one, the root window does.
    set oldWindow [grab current]
    if {$oldWindow eq ""} {
        set oldWindow .
    }
    set frame(exitQuery) $w
    MakeTopLevel $w 10 "Exit Query"
    wm minsize $w 105 26

    # 2. One row per choice; the last two only outside the test of
    #    conversions.
    set rows [list \
        [list chooseme "Exit & Save" w "Exit normally, saving your changes." \
            ExitSave] \
        [list resume "Do not exit" e "Resume your session." \
            [list ResumeSession $oldWindow]]]
    if {$aGlobal(i_testConversionOnly) == 0} {
        lappend rows \
            [list forget "Exit & Forget" e "Exit without saving your changes." \
                ExitDelete]
        # Before the profile's settings are loaded at start-up there are no
        # settings to put into a new profile.
        if {[info exists aGlobal(i_guiDefaultsLoaded)]} {
            lappend rows [list newProfile "New Profile" e \
                "Create a new User Profile & Exit." CreateNewProfile]
        }
    }
    set row 0
    foreach entry $rows {
        lassign $entry name text sticky explanation script
        button $w.$name -text $text -width 13 -anchor w -justify left \
            -command $script
        label $w.${name}Label -text $explanation -wraplength 2000 \
            -borderwidth 10 -justify left
        grid $w.$name -row $row -column 0 -sticky $sticky -pady 10
        grid $w.${name}Label -row $row -column 1 -sticky w
        incr row
    }

    # 3. Only "Do not exit" (or closing the window) comes back here.
    tkwait window $w
    return
}

# ---------------------------------------------------------------------------
# Advanced settings dialog
# ---------------------------------------------------------------------------

# ChangeInaccessibleGuiDefaults --
#     The control panel's "Change Quengui Settings": the one setting that
#     no window of an analysis shows, the command that displays or prints
#     the PostScript results.  The change is made in memory and saved with
#     the other settings on "Exit & Save".
# Arguments:
#     None.
# Results:
#     None.  Side effects: "OK" sets guiDefaults(i_printCommand).
proc ChangeInaccessibleGuiDefaults {} {
    global aGlobal guiDefaults frame

    # 1. The window.  Closing it cancels the changes.
    set w .changePermanentGuiDefaults
    set frame(changePermanentGuiDefaults) $w
    MakeTopLevel $w 5 "Change Quengui configuration"
    wm minsize $w 692 362
    wm protocol $w WM_DELETE_WINDOW [list set aGlobal(i_ok) 0]

    # 2. Instructions.
    label $w.instructions -justify left -wraplength 2000 -text "     Click on\
        \"OK\" below when you are finished with your changes.\n\n     Click\
        \"Cancel Changes\" below to cancel your current changes and leave\
        everything unchanged."
    pack $w.instructions -side top -anchor w -padx 4 -pady 16

    # 3. to 5. The command between two separators.
    frame $w.s1 -height 3 -background white -relief ridge -borderwidth 1
    pack $w.s1 -side top -fill x -pady 30
    frame $w.fPrint
    label $w.fPrint.label -text "Display (or print) command for PostScript\
        output: "
    set aGlobal(i_printEntry) $guiDefaults(i_printCommand)
    entry $w.fPrint.entry -width 40 -relief sunken \
        -background $guiDefaults(i_colorEntry) \
        -textvariable aGlobal(i_printEntry)
    pack $w.fPrint.label $w.fPrint.entry -side left
    pack $w.fPrint -side top -anchor w -padx 4 -pady 16
    frame $w.s2 -height 3 -background white -relief ridge -borderwidth 1
    pack $w.s2 -side top -fill x -pady 30

    # 6. The answers.
    frame $w.fButtons
    button $w.fButtons.ok -text OK -command [list set aGlobal(i_ok) 1]
    button $w.fButtons.cancel -text "Cancel Changes" \
        -command [list set aGlobal(i_ok) 0]
    pack $w.fButtons.ok $w.fButtons.cancel -side left -padx 40
    pack $w.fButtons -side top -anchor w -pady 30

    # 7. and 8. Wait, then hand the input back to the control panel.
    set aGlobal(i_ok) -1
    vwait aGlobal(i_ok)
    set oldWindow .offerControl
    if {[info exists frame(offerControl)]} {
        set oldWindow $frame(offerControl)
    }
    DestroyWindowElaborately $w $oldWindow

    # 9. and 10. Only "OK" changes the setting.
    if {$aGlobal(i_ok) == 1} {
        set guiDefaults(i_printCommand) [string trim $aGlobal(i_printEntry)]
    }
    return
}
