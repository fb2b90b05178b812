<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>vok::app::RestoreProgress</name>
    <message>
        <source>Restoring . . .</source>
        <translation>Wiederherstellen . . .</translation>
    </message>
    <message>
        <source>Opening the archive</source>
        <translation>Das Archiv wird geöffnet</translation>
    </message>
    <message>
        <source>%1 of %2 files, %3 of %4 MB</source>
        <translation>%1 von %2 Dateien, %3 von %4 MB</translation>
    </message>
    <message>
        <source>Writing the restored files to disk</source>
        <translation>Die wiederhergestellten Dateien werden auf den Datenträger geschrieben</translation>
    </message>
    <message>
        <source>Moving out the current files: %1 of %2</source>
        <translation>Die aktuellen Dateien werden beiseitegelegt: %1 von %2</translation>
    </message>
    <message>
        <source>Putting the restored files in place: %1 of %2</source>
        <translation>Die wiederhergestellten Dateien werden eingesetzt: %1 von %2</translation>
    </message>
    <message>
        <source>Deleting the old files: %1 of %2</source>
        <translation>Die alten Dateien werden gelöscht: %1 von %2</translation>
    </message>
</context>
<context>
    <name>vok::app::TApplication</name>
    <message>
        <source>Restore Vok</source>
        <translation>Vok wiederherstellen</translation>
    </message>
    <message>
        <source>Warning</source>
        <translation>Warnung</translation>
    </message>
</context>
<context>
    <name>vok::app::TDBEdit</name>
    <message>
        <source>&amp;Undo</source>
        <translation>&amp;Rückgängig</translation>
    </message>
    <message>
        <source>&amp;Redo</source>
        <translation>&amp;Wiederholen</translation>
    </message>
    <message>
        <source>Cu&amp;t</source>
        <translation>&amp;Ausschneiden</translation>
    </message>
    <message>
        <source>&amp;Copy</source>
        <translation>&amp;Kopieren</translation>
    </message>
    <message>
        <source>&amp;Paste</source>
        <translation>Einf&amp;ügen</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>Löschen</translation>
    </message>
    <message>
        <source>Select All</source>
        <translation>Alles auswählen</translation>
    </message>
</context>
<context>
    <name>vok::app::TfrmVokRestore</name>
    <message>
        <source>Restore Vok Data</source>
        <translation>Vok-Daten wiederherstellen</translation>
    </message>
    <message>
        <source>Restore from this archive:</source>
        <translation>Wiederherstellen aus Archiv:</translation>
    </message>
    <message>
        <source>&amp;Browse . . .</source>
        <translation>&amp;Suchen . . .</translation>
    </message>
    <message>
        <source>Save Current Data</source>
        <translation>Alte Daten sichern</translation>
    </message>
    <message>
        <source>Restore &amp;Now</source>
        <translation>&amp;Einspielen</translation>
    </message>
    <message>
        <source>&amp;Cancel</source>
        <translation>&amp;Abbrechen</translation>
    </message>
    <message>
        <source>Choose Zip archive</source>
        <translation>Zip-Archiv wählen</translation>
    </message>
    <message>
        <source>Zip Files (*.ZIP)</source>
        <translation>Zip-Dateien (*.ZIP)</translation>
    </message>
</context>
</TS>
