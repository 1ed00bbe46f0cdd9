<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>Seamline</name>
    <message>
        <source>Add Files</source>
        <translation>Dateien hinzufügen</translation>
    </message>
    <message>
        <source>Are you sure you want to quit the app?</source>
        <translation>Möchten Sie die App wirklich beenden?</translation>
    </message>
    <message>
        <source>Brightness</source>
        <translation>Helligkeit</translation>
    </message>
    <message>
        <source>Can&apos;t stitch images.</source>
        <translation>Die Bilder lassen sich nicht zusammenfügen.</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Contrast</source>
        <translation>Kontrast</translation>
    </message>
    <message>
        <source>Drop photos here</source>
        <translation>Fotos hierher ziehen</translation>
    </message>
    <message>
        <source>Export</source>
        <translation>Exportieren</translation>
    </message>
    <message>
        <source>Exposure</source>
        <translation>Belichtung</translation>
    </message>
    <message>
        <source>Hide Others</source>
        <translation>Andere ausblenden</translation>
    </message>
    <message>
        <source>If you enjoy using the app, could I ask you a favour to leave some reviews? It will help us to continuously improve the app and give you the best upgrade support and services. Your support is highly appreciated!</source>
        <translation>Wenn Ihnen die App gefällt, dürfen wir Sie um eine Bewertung bitten? Sie hilft uns, die App ständig zu verbessern und Ihnen die besten Aktualisierungen und Dienste zu bieten. Vielen Dank für Ihre Unterstützung!</translation>
    </message>
    <message>
        <source>Image is in processing. Please wait a moment.</source>
        <translation>Das Bild wird gerade verarbeitet. Bitte warten Sie einen Moment.</translation>
    </message>
    <message>
        <source>Import</source>
        <translation>Importieren</translation>
    </message>
    <message>
        <source>Need more pictures.</source>
        <translation>Es werden mehr Bilder benötigt.</translation>
    </message>
    <message>
        <source>No, thanks</source>
        <translation>Nein, danke</translation>
    </message>
    <message>
        <source>Normal View</source>
        <translation>Originalgröße</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Panorama photo is being generated.</source>
        <translation>Das Panoramafoto wird erstellt.</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>Beenden</translation>
    </message>
    <message>
        <source>Quit the app?</source>
        <translation>App beenden?</translation>
    </message>
    <message>
        <source>Rate it now</source>
        <translation>Jetzt bewerten</translation>
    </message>
    <message>
        <source>Rate the app please</source>
        <translation>Bitte bewerten Sie die App</translation>
    </message>
    <message>
        <source>Remind me later</source>
        <translation>Später erinnern</translation>
    </message>
    <message>
        <source>Remove All Files</source>
        <translation>Alle Dateien entfernen</translation>
    </message>
    <message>
        <source>Remove Selected Files</source>
        <translation>Ausgewählte Dateien entfernen</translation>
    </message>
    <message>
        <source>Saturation</source>
        <translation>Sättigung</translation>
    </message>
    <message>
        <source>Sharpen</source>
        <translation>Schärfe</translation>
    </message>
    <message>
        <source>Stitch</source>
        <translation>Zusammenfügen</translation>
    </message>
    <message>
        <source>Stitches overlapping photos into one panorama.</source>
        <translation>Fügt überlappende Fotos zu einem Panorama zusammen.</translation>
    </message>
    <message>
        <source>Temperature</source>
        <translation>Farbtemperatur</translation>
    </message>
    <message>
        <source>The panorama could not be saved.</source>
        <translation>Das Panorama konnte nicht gespeichert werden.</translation>
    </message>
    <message>
        <source>Tint</source>
        <translation>Tönung</translation>
    </message>
    <message>
        <source>Zoom to Fit</source>
        <translation>An Fenster anpassen</translation>
    </message>
    <message>
        <source>or click to choose them</source>
        <translation>oder klicken, um sie auszuwählen</translation>
    </message>
    <message>
        <source>file not found</source>
        <translation>Datei nicht gefunden</translation>
    </message>
    <message>
        <source>not a regular file</source>
        <translation>keine reguläre Datei</translation>
    </message>
    <message>
        <source>permission denied</source>
        <translation>Zugriff verweigert</translation>
    </message>
    <message>
        <source>image too large</source>
        <translation>Bild zu groß</translation>
    </message>
    <message>
        <source>damaged image file</source>
        <translation>beschädigte Bilddatei</translation>
    </message>
    <message>
        <source>not a readable image</source>
        <translation>kein lesbares Bild</translation>
    </message>
    <message>
        <source>The photo &quot;%1&quot; can&apos;t be read: %2.</source>
        <translation>Das Foto „%1“ kann nicht gelesen werden: %2.</translation>
    </message>
    <message>
        <source>The panorama can&apos;t be written to &quot;%1&quot;: %2.</source>
        <translation>Das Panorama kann nicht nach „%1“ geschrieben werden: %2.</translation>
    </message>
    <message>
        <source>&quot;%1&quot;: %2.</source>
        <translation>„%1“: %2.</translation>
    </message>
    <message>
        <source>The image can&apos;t be saved.</source>
        <translation>Das Bild kann nicht gespeichert werden.</translation>
    </message>
    <message>
        <source>Saving the panorama...</source>
        <translation>Das Panorama wird gespeichert …</translation>
    </message>
    <message>
        <source>Adjustments</source>
        <translation>Anpassungen</translation>
    </message>
    <message>
        <source>Photos</source>
        <translation>Fotos</translation>
    </message>
    <message>
        <source>Images (%1)</source>
        <translation>Bilder (%1)</translation>
    </message>
    <message>
        <source>the running window did not answer</source>
        <translation>das geöffnete Fenster hat nicht geantwortet</translation>
    </message>
    <message>
        <source>%1: not a photo type the app reads (%2)</source>
        <translation>%1: kein Fototyp, den die App liest (%2)</translation>
    </message>
    <message>
        <source>&amp;File</source>
        <translation>&amp;Datei</translation>
    </message>
    <message>
        <source>&amp;Import</source>
        <translation>&amp;Importieren</translation>
    </message>
    <message>
        <source>&amp;Stitch</source>
        <translation>&amp;Zusammenfügen</translation>
    </message>
    <message>
        <source>&amp;Export</source>
        <translation>&amp;Exportieren</translation>
    </message>
    <message>
        <source>Memory &amp;Limit…</source>
        <translation>Speicher&amp;grenze …</translation>
    </message>
    <message>
        <source>Memory Limit</source>
        <translation>Speichergrenze</translation>
    </message>
    <message>
        <source>Gigabytes a stitch may use. A panorama that needs more is made in strips through files on disk.</source>
        <translation>Gigabyte, die ein Zusammenfügen belegen darf. Ein Panorama, das mehr braucht, entsteht in Streifen über Dateien auf der Festplatte.</translation>
    </message>
    <message>
        <source>&amp;Quit %1</source>
        <translation>%1 &amp;beenden</translation>
    </message>
    <message>
        <source>&amp;View</source>
        <translation>&amp;Ansicht</translation>
    </message>
    <message>
        <source>Zoom &amp;In</source>
        <translation>&amp;Vergrößern</translation>
    </message>
    <message>
        <source>Zoom &amp;Out</source>
        <translation>Ver&amp;kleinern</translation>
    </message>
    <message>
        <source>Zoom to &amp;Fit</source>
        <translation>An Fenster &amp;anpassen</translation>
    </message>
    <message>
        <source>&amp;Normal View</source>
        <translation>&amp;Originalgröße</translation>
    </message>
    <message>
        <source>&amp;Window</source>
        <translation>&amp;Fenster</translation>
    </message>
    <message>
        <source>Mi&amp;nimize</source>
        <translation>&amp;Minimieren</translation>
    </message>
    <message>
        <source>&amp;Zoom</source>
        <translation>&amp;Zoomen</translation>
    </message>
    <message>
        <source>&amp;Hide %1</source>
        <translation>%1 a&amp;usblenden</translation>
    </message>
    <message>
        <source>&amp;Show All</source>
        <translation>Alle &amp;einblenden</translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation>&amp;Hilfe</translation>
    </message>
    <message>
        <source>&amp;Feedback</source>
        <translation>&amp;Feedback</translation>
    </message>
    <message>
        <source>&amp;About %1</source>
        <translation>Ü&amp;ber %1</translation>
    </message>
    <message>
        <source>Copyright © %1 The %2 developers.</source>
        <translation>Copyright © %1 Die Entwickler von %2.</translation>
    </message>
    <message>
        <source>%1 is free software: you may share and change it under the terms of the GNU General Public License, version 3 or any later version.</source>
        <translation>%1 ist freie Software: Sie dürfen sie unter den Bedingungen der GNU General Public License, Version 3 oder jeder späteren Version, weitergeben und verändern.</translation>
    </message>
    <message>
        <source>It comes with ABSOLUTELY NO WARRANTY, to the extent permitted by law.</source>
        <translation>Es besteht KEINERLEI GEWÄHRLEISTUNG, soweit gesetzlich zulässig.</translation>
    </message>
    <message>
        <source>Stitch the given photos at once, as if Stitch were pressed.</source>
        <translation>Die angegebenen Fotos sofort zusammenfügen, als wäre „Zusammenfügen“ gedrückt worden.</translation>
    </message>
    <message>
        <source>Open a window of its own instead of handing the photos to the running one.</source>
        <translation>Ein eigenes Fenster öffnen, statt die Fotos an das geöffnete zu übergeben.</translation>
    </message>
    <message>
        <source>Opens the panorama stitcher, with the given photos in its list. While it runs, a second start hands its photos to the open window.</source>
        <translation>Öffnet die Panorama-Zusammenfügung mit den angegebenen Fotos in der Liste. Solange sie läuft, übergibt ein zweiter Start seine Fotos an das geöffnete Fenster.</translation>
    </message>
    <message>
        <source>Photos for the list. After -- every argument is a photo, even one whose name starts with -.</source>
        <translation>Fotos für die Liste. Nach -- ist jedes Argument ein Foto, auch eines, dessen Name mit - beginnt.</translation>
    </message>
    <message>
        <source>[--] [PHOTO...]</source>
        <translation>[--] [FOTO...]</translation>
    </message>
    <message>
        <source>unknown option &apos;%1&apos; (to open a photo whose name starts with &apos;-&apos;, write -- before it or ./ in front of it)</source>
        <translation>unbekannte Option „%1“ (ein Foto, dessen Name mit „-“ beginnt, öffnen Sie mit -- davor oder mit ./ vor dem Namen)</translation>
    </message>
    <message>
        <source>Qt&apos;s own options (-style, -platform, ...) are taken before --.</source>
        <translation>Die eigenen Optionen von Qt (-style, -platform, …) stehen vor --.</translation>
    </message>
    <message>
        <source>Try &apos;seamline --help&apos;.</source>
        <translation>Mehr mit „seamline --help“.</translation>
    </message>
    <message>
        <source>no hand-over to a running window (%1); opening a new one</source>
        <translation>keine Übergabe an ein geöffnetes Fenster (%1); ein neues wird geöffnet</translation>
    </message>
    <message>
        <source>Choose photos</source>
        <translation>Fotos auswählen</translation>
    </message>
    <message>
        <source>Zoom level</source>
        <translation>Zoomstufe</translation>
    </message>
    <message>
        <source>%1%</source>
        <extracomment>The zoom figure: %1 is the number, with the locale&apos;s decimal sign.</extracomment>
        <translation>%1&#xa0;%</translation>
    </message>
    <message>
        <source>photos</source>
        <translation>Fotos</translation>
    </message>
    <message>
        <source>Left out of the last panorama: it overlaps no other photo enough</source>
        <translation>Im letzten Panorama ausgelassen: Es überlappt kein anderes Foto genug</translation>
    </message>
    <message>
        <source>Matching photos</source>
        <translation>Fotos werden verglichen</translation>
    </message>
    <message>
        <source>Estimating cameras</source>
        <translation>Kamerarichtungen werden geschätzt</translation>
    </message>
    <message>
        <source>Finding seams and exposure</source>
        <translation>Nähte und Belichtung werden bestimmt</translation>
    </message>
    <message>
        <source>Composing the panorama</source>
        <translation>Panorama wird zusammengesetzt</translation>
    </message>
    <message>
        <source>Cropping</source>
        <translation>Zuschneiden</translation>
    </message>
    <message>
        <source>Writing</source>
        <translation>Schreiben</translation>
    </message>
    <message>
        <source>A panorama needs at least two photos.</source>
        <translation>Ein Panorama braucht mindestens zwei Fotos.</translation>
    </message>
    <message>
        <source>None of the photos overlaps another one.</source>
        <translation>Keines der Fotos überlappt ein anderes.</translation>
    </message>
    <message>
        <source>No two photos overlap enough to be joined: the closest were &quot;%1&quot; and &quot;%2&quot; (match confidence %3, needs %4).</source>
        <translation>Keine zwei Fotos überlappen genug, um verbunden zu werden: Am nächsten kamen sich „%1“ und „%2“ (Übereinstimmung %3, nötig %4).</translation>
    </message>
    <message>
        <source>The directions of the photos could not be estimated.</source>
        <translation>Die Richtungen der Fotos ließen sich nicht schätzen.</translation>
    </message>
    <message>
        <source>The directions of the photos could not be refined.</source>
        <translation>Die Richtungen der Fotos ließen sich nicht verfeinern.</translation>
    </message>
    <message>
        <source>The panorama would be far larger than the photos together: their directions do not fit one another.</source>
        <translation>Das Panorama würde viel größer als alle Fotos zusammen: Ihre Richtungen passen nicht zueinander.</translation>
    </message>
    <message>
        <source>There is not enough memory for a panorama this large.</source>
        <translation>Für ein so großes Panorama reicht der Speicher nicht.</translation>
    </message>
    <message>
        <source>The stitcher gave up at this step: %1. Is one of the photos very small?</source>
        <translation>Das Zusammenfügen brach bei diesem Schritt ab: %1. Ist eines der Fotos sehr klein?</translation>
    </message>
    <message>
        <source>The panorama&apos;s working files need %1 GB in &quot;%2&quot;, but only %3 GB is free there.</source>
        <translation>Die Arbeitsdateien des Panoramas brauchen %1 GB in „%2“, dort sind aber nur %3 GB frei.</translation>
    </message>
    <message>
        <source>A working file failed: %1.</source>
        <translation>Eine Arbeitsdatei schlug fehl: %1.</translation>
    </message>
    <message>
        <source>Some photos are not in the panorama:</source>
        <translation>Einige Fotos fehlen im Panorama:</translation>
    </message>
    <message>
        <source>Close the note</source>
        <translation>Hinweis schließen</translation>
    </message>
    <message>
        <source>Preview</source>
        <translation>Vorschau</translation>
    </message>
    <message>
        <source>Keep camera, date, place and rights from the photos</source>
        <translation>Kamera, Datum, Ort und Rechte aus den Fotos behalten</translation>
    </message>
    <message>
        <source>Stop making this panorama</source>
        <translation>Dieses Panorama nicht weiter erstellen</translation>
    </message>
    <message>
        <source>%1: %2 %</source>
        <translation>%1: %2 %</translation>
    </message>
    <message>
        <source>about %1 s left</source>
        <translation>noch etwa %1 s</translation>
    </message>
    <message>
        <source>about %1 min left</source>
        <translation>noch etwa %1 min</translation>
    </message>
    <message>
        <source>Stopping...</source>
        <translation>Wird angehalten …</translation>
    </message>
    <message>
        <source>no such file</source>
        <translation>Datei nicht gefunden</translation>
    </message>
    <message>
        <source>a folder, not a photo</source>
        <translation>ein Ordner, kein Foto</translation>
    </message>
    <message>
        <source>not a photo type the app reads</source>
        <translation>kein Fototyp, den die App liest</translation>
    </message>
    <message>
        <source>&quot;%1&quot;: %2</source>
        <translation>„%1“: %2</translation>
    </message>
    <message>
        <source>This file can&apos;t be added:</source>
        <translation>Diese Datei kann nicht hinzugefügt werden:</translation>
    </message>
    <message>
        <source>These files can&apos;t be added:</source>
        <translation>Diese Dateien können nicht hinzugefügt werden:</translation>
    </message>
    <message>
        <source>The panorama can&apos;t be written: no working folder can be made in %1.</source>
        <translation>Das Panorama kann nicht geschrieben werden: In %1 lässt sich kein Arbeitsordner anlegen.</translation>
    </message>
    <message>
        <source> or </source>
        <translation> oder </translation>
    </message>
    <message>
        <source>The adjustments could not be applied (out of memory), so the image shown is not what the sliders say. Move a slider to try again.</source>
        <translation>Die Anpassungen ließen sich nicht anwenden (zu wenig Speicher); das angezeigte Bild entspricht nicht den Reglern. Bewegen Sie einen Regler, um es erneut zu versuchen.</translation>
    </message>
    <message>
        <source>The adjustments can&apos;t be shown.</source>
        <translation>Die Anpassungen können nicht angezeigt werden.</translation>
    </message>
    <message>
        <source>%1: %2</source>
        <translation>%1: %2</translation>
    </message>
    <message>
        <source>Spherical</source>
        <translation>Sphärisch</translation>
    </message>
    <message>
        <source>Spherical (equirectangular)</source>
        <translation>Sphärisch (equirektangulär)</translation>
    </message>
    <message>
        <source>Cylindrical</source>
        <translation>Zylindrisch</translation>
    </message>
    <message>
        <source>Rectilinear</source>
        <translation>Geradlinig</translation>
    </message>
    <message>
        <source>Rectilinear (a plane, up to 150 degrees)</source>
        <translation>Geradlinig (eine Ebene, bis 150 Grad)</translation>
    </message>
    <message>
        <source>Mercator</source>
        <translation>Mercator</translation>
    </message>
    <message>
        <source>Transverse</source>
        <translation>Transversal</translation>
    </message>
    <message>
        <source>Transverse Mercator</source>
        <translation>Transversale Mercator</translation>
    </message>
    <message>
        <source>Stereographic</source>
        <translation>Stereografisch</translation>
    </message>
    <message>
        <source>Fisheye</source>
        <translation>Fischauge</translation>
    </message>
    <message>
        <source>Panini</source>
        <translation>Panini</translation>
    </message>
    <message>
        <source>Little planet</source>
        <translation>Kleiner Planet</translation>
    </message>
    <message>
        <source>Little planet (stereographic, looking straight down)</source>
        <translation>Kleiner Planet (stereografisch, senkrecht nach unten)</translation>
    </message>
    <message>
        <source>Auto: largest clean rectangle</source>
        <translation>Automatisch: größtes sauberes Rechteck</translation>
    </message>
    <message>
        <source>None: the whole canvas</source>
        <translation>Keiner: die ganze Fläche</translation>
    </message>
    <message>
        <source>2:1 (a full sphere)</source>
        <translation>2:1 (eine ganze Kugel)</translation>
    </message>
    <message>
        <source>16:9</source>
        <translation>16:9</translation>
    </message>
    <message>
        <source>3:1</source>
        <translation>3:1</translation>
    </message>
    <message>
        <source>1:1</source>
        <translation>1:1</translation>
    </message>
    <message>
        <source>Manual (Crop tool)</source>
        <translation>Von Hand (Werkzeug Zuschneiden)</translation>
    </message>
    <message>
        <source>Free</source>
        <translation>Frei</translation>
    </message>
    <message>
        <source>2:1</source>
        <translation>2:1</translation>
    </message>
    <message>
        <source>Black</source>
        <translation>Schwarz</translation>
    </message>
    <message>
        <source>White</source>
        <translation>Weiß</translation>
    </message>
    <message>
        <source>Grey</source>
        <translation>Grau</translation>
    </message>
    <message>
        <source>Yaw</source>
        <translation>Gieren</translation>
    </message>
    <message>
        <source>Pitch</source>
        <translation>Neigen</translation>
    </message>
    <message>
        <source>Roll</source>
        <translation>Rollen</translation>
    </message>
    <message>
        <source>Field of view</source>
        <translation>Bildwinkel</translation>
    </message>
    <message>
        <source>Auto</source>
        <translation>Auto</translation>
    </message>
    <message>
        <source>Move</source>
        <translation>Verschieben</translation>
    </message>
    <message>
        <source>Drag the panorama to move its centre</source>
        <translation>Das Panorama ziehen, um seine Mitte zu verschieben</translation>
    </message>
    <message>
        <source>Straighten</source>
        <translation>Ausrichten</translation>
    </message>
    <message>
        <source>Draw a line that should be level, or one that should be vertical</source>
        <translation>Eine Linie ziehen, die waagerecht sein soll, oder eine, die senkrecht sein soll</translation>
    </message>
    <message>
        <source>Crop</source>
        <translation>Zuschneiden</translation>
    </message>
    <message>
        <source>Drag the crop&apos;s handles</source>
        <translation>An den Griffen des Zuschnitts ziehen</translation>
    </message>
    <message>
        <source>Background</source>
        <translation>Hintergrund</translation>
    </message>
    <message>
        <source>Under transparent parts, in formats without transparency</source>
        <translation>Unter durchsichtigen Stellen, in Formaten ohne Transparenz</translation>
    </message>
    <message>
        <source>Fill edges</source>
        <translation>Ränder füllen</translation>
    </message>
    <message>
        <source>Invent the parts of the crop that no photo covers</source>
        <translation>Die Teile des Zuschnitts erfinden, die kein Foto zeigt</translation>
    </message>
    <message>
        <source>Reset Framing</source>
        <translation>Bildausschnitt zurücksetzen</translation>
    </message>
    <message>
        <source>This projection cannot show all of the photos; it shows what fits.</source>
        <translation>Diese Projektion kann nicht alle Fotos zeigen; sie zeigt, was hineinpasst.</translation>
    </message>
    <message>
        <source>None of the photos lies within the chosen view.</source>
        <translation>Keines der Fotos liegt in der gewählten Ansicht.</translation>
    </message>
    <message>
        <source>There is no stitched panorama to lay out again.</source>
        <translation>Es gibt kein zusammengesetztes Panorama, das neu angeordnet werden könnte.</translation>
    </message>
    <message>
        <source>&amp;Adjustments</source>
        <translation>An&amp;passungen</translation>
    </message>
    <message>
        <source>Fra&amp;ming</source>
        <translation>&amp;Bildausschnitt</translation>
    </message>
    <message>
        <source>Framing</source>
        <translation>Bildausschnitt</translation>
    </message>
    <message>
        <source>a link to a file that is not there</source>
        <translation>eine Verknüpfung auf eine Datei, die es nicht gibt</translation>
    </message>
    <message>
        <source>a name no file can have (it holds a NUL byte)</source>
        <translation>ein Name, den keine Datei haben kann (er enthält ein NUL-Byte)</translation>
    </message>
    <message>
        <source>and %1 more</source>
        <translation>und %1 weitere</translation>
    </message>
    <message>
        <source>Adjusting the full-size panorama</source>
        <translation>Das Panorama in voller Größe wird angepasst</translation>
    </message>
    <message>
        <source>Reading photos and finding features</source>
        <translation>Fotos werden gelesen und Merkmale gesucht</translation>
    </message>
    <message>
        <source>&amp;Photos</source>
        <translation>&amp;Fotos</translation>
    </message>
    <message>
        <source>No mail program could open a message.</source>
        <translation>Kein E-Mail-Programm konnte eine Nachricht öffnen.</translation>
    </message>
    <message>
        <source>Please write your feedback to this address:</source>
        <translation>Bitte schreiben Sie Ihre Rückmeldung an diese Adresse:</translation>
    </message>
    <message>
        <source>Copy Address</source>
        <translation>Adresse kopieren</translation>
    </message>
    <message>
        <source>Panorama: %1 × %2 pixels (%3 MP)</source>
        <extracomment>In the export panel: the size of the file about to be written.</extracomment>
        <translation>Panorama: %1 × %2 Pixel (%3 MP)</translation>
    </message>
    <message>
        <source>Show or hide the photo list</source>
        <translation>Fotoliste ein- oder ausblenden</translation>
    </message>
    <message>
        <source>%1 × %2 pixels (%3 MP)</source>
        <extracomment>A panorama&apos;s size: %1 x %2 pixels, %3 the megapixels.</extracomment>
        <translation>%1 × %2 Pixel (%3 MP)</translation>
    </message>
    <message>
        <source>Saved %1</source>
        <extracomment>The status line for a few seconds after an export; %1 is the file&apos;s name.</extracomment>
        <translation>%1 gespeichert</translation>
    </message>
    <message>
        <source>photo too small</source>
        <translation>Foto zu klein</translation>
    </message>
    <message>
        <source>camera raw format not supported</source>
        <translation>Kamera-Rohformat nicht unterstützt</translation>
    </message>
    <message>
        <source>no photo overlapped it enough (best match confidence %1, needs %2)</source>
        <translation>kein Foto überlappte es genug (beste Übereinstimmung %1, nötig %2)</translation>
    </message>
    <message>
        <source>it overlaps only %1, not the photos of the panorama (best match confidence %2, needs %3)</source>
        <translation>es überlappt nur %1, nicht die Fotos des Panoramas (beste Übereinstimmung %2, nötig %3)</translation>
    </message>
    <message>
        <source>Match Every &amp;Pair</source>
        <translation>&amp;Jedes Paar vergleichen</translation>
    </message>
    <message>
        <source>Match every pair of photos instead of the likely neighbours: slower on large sets</source>
        <translation>Jedes Fotopaar vergleichen statt nur der wahrscheinlichen Nachbarn: langsamer bei großen Serien</translation>
    </message>
    <message>
        <source>Make the Other Groups Too</source>
        <translation>Auch die anderen Gruppen zusammenfügen</translation>
    </message>
    <message>
        <source>Stitch again, making every group of joined photos its own panorama</source>
        <translation>Erneut zusammenfügen, jede Gruppe verbundener Fotos als eigenes Panorama</translation>
    </message>
    <message>
        <source>Panoramas:</source>
        <translation>Panoramen:</translation>
    </message>
    <message>
        <source>%1 photos</source>
        <extracomment>Under a panorama&apos;s thumbnail in the row of panoramas made from one set.</extracomment>
        <translation>%1 Fotos</translation>
    </message>
    <message>
        <source>The photos do not seem to belong together: the weakest pair that joins them, &quot;%1&quot; and &quot;%2&quot;, matches only faintly (match confidence %3).</source>
        <translation>Die Fotos scheinen nicht zusammenzugehören: Das schwächste Paar, das sie verbindet, „%1“ und „%2“, stimmt nur schwach überein (Übereinstimmung %3).</translation>
    </message>
    <message>
        <source>it can&apos;t be read (%1)</source>
        <translation>es kann nicht gelesen werden (%1)</translation>
    </message>
    <message>
        <source>too few details were found in it to place it (%1 features, needs %2)</source>
        <translation>es enthält zu wenige Details, um es einzuordnen (%1 Merkmale, nötig %2)</translation>
    </message>
    <message>
        <source>the panorama&apos;s own file could not be read</source>
        <translation>die Datei des Panoramas ließ sich nicht lesen</translation>
    </message>
    <message>
        <source>16 bits per channel in PNG and TIFF files</source>
        <extracomment>In the export panel, for a panorama made from 16-bit photos; other formats always get 8 bits.</extracomment>
        <translation>16 Bit pro Kanal in PNG- und TIFF-Dateien</translation>
    </message>
</context>
</TS>
