// The help topics: French texts about the console as it behaves, one entry per subject.
#include "HelpWindow.h"

namespace
{
struct TopicText
{
    const char* title;
    const char* text; // UTF-8
    const char* keywords; // separated by commas
};

const TopicText TOPICS[] = {
    { "BIENVENUE DANS VelmoraV3",
      "VelmoraV3 est un orgue à roues phoniques virtuel : 91 roues phoniques synthétisées en temps réel, deux "
      "claviers de 61 notes (Upper en haut, Lower en dessous), un pédalier de 25 notes, neuf tirettes par clavier "
      "(trois au pédalier), la percussion, le clic de touche, le vibrato/chorus, la réverbération, le haut-parleur "
      "rotatif, un ampli avec son baffle et un égaliseur trois bandes.\n\n"
      "Premier pas : au tout premier démarrage, toutes les tirettes sont rentrées et l'orgue est muet. Tirez une "
      "tirette vers le bas (glissez-la, ou cliquez bas sur elle) puis jouez sur un clavier MIDI ou à la souris sur "
      "les claviers de l'écran. Ensuite la console se rouvre comme vous l'avez laissée.\n\n"
      "Cette aide : tapez un mot dans le champ « Rechercher » (par exemple leslie, preset, midi, percussion) ; "
      "seuls les sujets qui le contiennent dans leur titre, leur texte ou leurs mots-clés restent affichés. La "
      "casse et les accents ne comptent pas. Le bouton X vide la recherche. F1 ouvre cette fenêtre depuis la "
      "console.\n\n"
      "Presque toute commande de la console peut être pilotée en MIDI : un clic droit dessus ouvre le menu MIDI "
      "Learn (voir « CONFIGURATION MIDI »).",
      "aide, introduction, raccourcis, debut, commencer, bienvenue, orgue, leslie" },

    { "TIRETTES HARMONIQUES (DRAWBARS)",
      "Les tirettes dosent les harmoniques qui composent le son. De gauche à droite : les neuf tirettes du clavier "
      "Upper, les trois du pédalier (16', 5 1/3', 8'), puis les neuf du clavier Lower. Une tirette rentrée est "
      "muette ; plus on la tire vers soi (vers le bas), plus son harmonique est fort, en huit crans. Glissez-la "
      "avec la souris ou cliquez à la hauteur voulue.\n\n"
      "Les pieds (footages) dans l'ordre : 16' (octave grave, brune), 5 1/3' (quinte grave, brune), 8' "
      "(fondamentale, blanche), 4' (octave, blanche), 2 2/3' (douzième, noire), 2' (quinzième, blanche), 1 3/5' "
      "(tierce, dix-septième, noire), 1 1/3' (dix-neuvième, noire), 1' (vingt-deuxième, blanche). Les blanches "
      "sont les octaves, les noires les quintes et tierces qui colorent le son.\n\n"
      "On note une registration par neuf chiffres dans cet ordre, groupés 2-4-3 : chaque chiffre dit de combien "
      "de crans la tirette est tirée (0 = rentrée, 8 = tirée à fond). Registrations classiques pour le clavier "
      "Upper :\n"
      "- 88 8000 000 : le son jazz et blues de référence, avec la percussion 3rd rapide.\n"
      "- 80 0000 008 : flûte creuse et brillante, pour les thèmes et les solos doux.\n"
      "- 00 8800 000 : flûtes douces 8' et 4', ballade et accompagnement discret.\n"
      "- 88 8800 000 : plus rond et plus présent, idéal pour les accords de gospel.\n"
      "- 88 8888 888 : plein jeu (full organ) pour les fins de morceau en rock ou gospel, rotatif en FAST.\n"
      "- 68 8600 000 : ballade chaude, avec le vibrato C3.\n"
      "Pour le clavier Lower, 00 8400 000 ou 00 8800 000 accompagnent sans couvrir la main droite. Au pédalier, "
      "16' tiré à fond et 8' à mi-course donnent une basse ferme.\n\n"
      "Les touches A# et B de chaque rangée de presets basculent entre deux pages de tirettes (voir « SYSTEME DE "
      "PRESETS COMPLET »).",
      "tirettes, drawbar, harmonique, 8', 16', 4', son, timbre, registration, jazz, gospel, rock" },

    { "ATTENUATION HARMONIQUE (HARM UP / HARM LO)",
      "Les deux boutons « Harm Up » (clavier Upper) et « Harm Lo » (clavier Lower), à droite des boutons "
      "d'égalisation, adoucissent les quatre tirettes les plus aiguës de leur clavier : 2', 1 3/5', 1 1/3' et "
      "1'.\n\n"
      "Tournés à fond à droite (réglage de départ), ces tirettes sonnent pleinement. En tournant vers la gauche, "
      "leur part diminue : le son garde son corps (16', 8', 4') mais perd de son mordant dans l'aigu. C'est "
      "utile quand une registration brillante devient criarde dans le haut du clavier ou avec l'ampli.\n\n"
      "Ces deux boutons ne se pilotent pas en MIDI et ne font pas partie des presets ; la console garde leur "
      "position d'une séance à l'autre.",
      "harm up, harm lo, harmonique, attenuation, aigu, 2', 1 3/5', 1 1/3', 1'" },

    { "PERCUSSION",
      "La percussion ajoute au clavier Upper une attaque brève, un « tic » qui s'éteint vite, typique du jazz. "
      "Quatre languettes, à droite des tirettes du clavier Lower :\n"
      "- Perc On/Off : met la percussion en service. Tant qu'elle est en service, la tirette 1' du clavier Upper "
      "est muette (la percussion lui emprunte son circuit).\n"
      "- Vol N/S : volume Normal (languette enfoncée) ou Soft. En Normal, la percussion est plus forte et le "
      "reste du clavier Upper un peu plus discret ; en Soft, la percussion est plus douce et l'orgue garde son "
      "niveau.\n"
      "- Decay F/S : extinction Fast (languette enfoncée), courte et sèche, ou Slow, longue et chantante.\n"
      "- Harm 2/3 : percussion sur le 2nd harmonique (hauteur du 4') ou, enfoncée, sur le 3rd (hauteur du "
      "2 2/3').\n\n"
      "La percussion est à déclenchement unique : elle ne frappe que sur une note jouée après que toutes les "
      "touches du clavier Upper ont été relâchées. En legato, les notes liées n'ont pas d'attaque ; détachez "
      "les accords pour la faire entendre.\n\n"
      "Réglage classique : 88 8000 000, percussion On, Soft ou Normal, Fast, 3rd.",
      "percussion, attaque, tic, decay, soft, norm, fast, slow, 2nd, 3rd, legato" },

    { "VIBRATO ET CHORUS",
      "Le vibrato de l'orgue est un scanner qui module la hauteur du son. Deux languettes à gauche de la console, "
      "« Vib Upper » et « Vib Lower », envoient chaque clavier à travers le scanner ; un clavier dont la languette "
      "est relevée reste sans vibrato.\n\n"
      "Le sélecteur « Vib Type » a six positions : C1, V1, C2, V2, C3, V3. Les positions V donnent un vibrato "
      "franc (seul le son modulé est entendu). Les positions C donnent un chorus : le son modulé est mélangé au "
      "son direct, ce qui produit un battement ample et chaleureux. Le chiffre est la profondeur, de 1 (léger) "
      "à 3 (profond).\n\n"
      "Usages courants : C3 pour le jazz et le gospel, V1 ou C1 pour une ballade discrète, sans vibrato pour un "
      "son percussif et net. Le sélecteur, comme les deux languettes, se règle aussi en MIDI (clic droit).",
      "vibrato, chorus, scanner, modulation, V1, V2, V3, C1, C2, C3, upper, lower" },

    { "HAUT-PARLEUR ROTATIF LESLIE",
      "Le haut-parleur rotatif fait tourner un pavillon (aigus) et un tambour (graves) : le son tourne dans "
      "l'espace avec un effet Doppler. Le commutateur à trois positions, en bas à gauche à côté du pédalier, le "
      "commande ; cliquez sur le tiers voulu :\n"
      "- STOP : les rotors s'arrêtent ; son fixe.\n"
      "- SLOW (Chorale) : rotation lente, ondulation douce.\n"
      "- FAST (Tremolo) : rotation rapide, son tourbillonnant.\n\n"
      "Entre SLOW et FAST, pavillon et tambour accélèrent ou ralentissent progressivement (le tambour, plus "
      "lourd, plus lentement) : passer en FAST au sommet d'une phrase puis revenir en SLOW fait partie du jeu.\n\n"
      "La barre d'espace bascule entre SLOW et FAST (depuis STOP elle passe en FAST). En MIDI, le commutateur "
      "répond par défaut au CC 1 (molette de modulation) du canal 1 : tiers bas SLOW, tiers du milieu STOP, "
      "tiers haut FAST. Dans son menu du clic droit, « Mode Controle Velmora » lui fait suivre les program "
      "changes 52 (STOP), 53 (SLOW) et 54 (FAST) du canal 1.\n\n"
      "Les vitesses et les accélérations du pavillon et du tambour se règlent dans Advanced > « Leslie "
      "Settings... ».",
      "leslie, rotatif, tremolo, chorale, stop, slow, fast, ramp, doppler, rotation, espace" },

    { "SECTION EFFETS",
      "La rangée de boutons au-dessus des tirettes :\n"
      "- Vib Type : le sélecteur de vibrato/chorus (voir « VIBRATO ET CHORUS »).\n"
      "- Keyclick : le clic de contact au moment où la touche s'enfonce. Vers la gauche, attaque propre ; vers la "
      "droite, attaque plus marquée et plus vivante.\n"
      "- Reverb : la part de réverbération ajoutée au son (environ 10 % au premier démarrage).\n"
      "- Expression : le volume général, comme la pédale d'expression.\n"
      "- Exp Curve : la courbe de l'expression. Au centre, le volume suit la pédale proportionnellement. Vers la "
      "droite, le volume monte vite dès le début de la course ; vers la gauche, il reste bas plus longtemps et "
      "monte en fin de course.\n"
      "- Panic! : coupe toutes les notes qui resteraient bloquées.\n"
      "- High, Mid, Low : l'égaliseur trois bandes (aigus, médiums, graves). Au centre, il ne change rien ; aux "
      "extrêmes, High et Low agissent de -15 à +15 dB, Mid de -10 à +10 dB.\n"
      "- Harm Up, Harm Lo : voir « ATTENUATION HARMONIQUE ».\n\n"
      "Chaque bouton (sauf Harm Up et Harm Lo) se pilote en MIDI par un clic droit. Le menu du bouton Expression "
      "offre en plus « Expression Range... » et « Expression → EQ... » (voir « PEDALE D'EXPRESSION »).",
      "effet, keyclick, clic, reverb, expression, eq, equalisation, high, mid, low, curve" },

    { "CLAVIERS VIRTUELS",
      "La console montre trois claviers jouables à la souris : le clavier Upper (en haut), le clavier Lower et le "
      "pédalier. Les claviers vont de C2 à C7 (notes MIDI 36 à 96) ; la hauteur du clic sur la touche règle "
      "la vélocité. Le pédalier couvre les notes 24 à 48 ; en glissant la souris on passe d'une pédale à l'autre. "
      "Les notes reçues en MIDI s'allument sur ces claviers.\n\n"
      "Un clic droit sur un clavier ouvre son menu de routage :\n"
      "- MIDI Channel : le canal qui le joue (par défaut 1 pour Upper, 2 pour Lower, 3 pour le pédalier).\n"
      "- Detect MIDI Channel (play a note)... : jouez une note dans les 15 secondes sur le clavier à assigner ; "
      "son appareil et son canal sont retenus.\n"
      "- Octave Transpose : de -2 à +2 octaves.\n"
      "- MIDI Device : tous les appareils ou un seul.\n"
      "- Note Min (Split Low) et Note Max (Split High) : la plage de notes acceptée. Deux manuels sur le même "
      "canal avec des plages différentes font un split sur un seul clavier maître (par exemple Lower de 36 à "
      "59, Upper de 60 à 96).\n"
      "- Reset to Defaults : revient aux réglages d'origine du clavier.\n"
      "Ces choix sont enregistrés aussitôt et retrouvés au démarrage suivant.",
      "clavier, manuel, upper, lower, pedal, pedalier, split, canal, transposition, octave" },

    { "SYSTEME DE PRESETS COMPLET",
      "À gauche de chaque clavier, une octave de touches de presets :\n"
      "- do (C) : annule ; toutes les tirettes du clavier sont rentrées.\n"
      "- do# à la (C# à A) : presets 1 à 9 du bank courant.\n"
      "- la# (A#) et si (B) : pages de tirettes A et B.\n"
      "Une touche orange contient un preset ; le voyant allumé montre le preset choisi. Un preset retient les "
      "tirettes du clavier, la percussion (clavier Upper), les vibratos, la vitesse du rotatif et la "
      "réverbération. Une touche vide rentre toutes les tirettes du clavier, comme do.\n\n"
      "Mémoriser : cliquez sur « SET » (le bouton et le cadre des touches passent à l'orange), puis sur la touche "
      "1 à 9 voulue : la registration courante y est enregistrée et confirmée. La touche do quitte ce mode sans "
      "rien enregistrer.\n\n"
      "Banks : le menu à côté de SET choisit « Bank A » ou « Bank B », deux jeux de neuf presets pour chaque "
      "clavier. « -- Nouveau Bank -- » ajoute un nom de bank personnalisé ; ses touches restent vides. "
      "« Exporter Bank... » écrit le bank courant des deux claviers dans un fichier .pres ; « Importer Bank... » "
      "le recharge dans le bank courant.\n\n"
      "Pages de tirettes : la# et si gardent deux registrations de tirettes par clavier. Passer de A à B garde "
      "les tirettes actuelles dans la page quittée et pose celles de l'autre page ; percussion, vibrato, rotatif "
      "et réverbération ne changent pas. Pratique pour alterner couplet et refrain. Une touche de preset garde "
      "d'abord les tirettes dans la page courante ; après un preset, la touche de la page la ramène.\n\n"
      "Presets d'usine : à la première installation, les banks A et B des deux claviers sont remplis.\n"
      "- Upper, bank A : 1 Jazz Trio, 2 Gospel Full, 3 Ballad Flutes, 4 Full Organ, 5 Blues Lead, 6 Clarinet, "
      "7 Flute 8', 8 Strings, 9 Rock Drive.\n"
      "- Upper, bank B : 1 Percussive Jazz, 2 Soul Comping, 3 Bright Lead, 4 Theatre, 5 Chapel, 6 Reed, "
      "7 Piccolo, 8 Bass Foundation, 9 Shout Chorus.\n"
      "- Lower, bank A : 1 Jazz Comping, 2 Gospel Pad, 3 Soft Strings, 4 Full Chords, 5 Blues Backing, "
      "6 Mellow Flutes, 7 Horn Section, 8 Hollow Fifths, 9 Rock Chords.\n"
      "- Lower, bank B : 1 Warm Accompaniment, 2 Organ Bass Chords, 3 Celeste, 4 Full Swell, 5 Soul Pad, "
      "6 Oboe, 7 Chapel Soft, 8 Tibia, 9 Bright Comping.\n"
      "Ils se remplacent comme tout preset (SET puis la touche). Importer un bank dans un bank qui contient des "
      "presets demande d'abord confirmation.\n\n"
      "La configuration entière de la console (tirettes, languettes, boutons) s'enregistre aussi en un fichier "
      "par « Save Configuration... » et se recharge par « Load Configuration... ».",
      "preset, sauvegarde, bank, page, set, cancel, led, memoriser, configuration, export, import, A, B, usine, "
      "jazz, gospel, ballad, blues" },

    { "PRESETS - CONTROLE MIDI",
      "Les touches de presets répondent aussi aux notes MIDI. Par défaut, la rangée du clavier Upper écoute le "
      "canal 1 et la rangée du clavier Lower le canal 2, sur les notes 24 à 35 (C1 à B1) : 24 annule, 25 à "
      "33 rappellent les presets 1 à 9, 34 et 35 choisissent les pages de tirettes A et B.\n\n"
      "Le bouton « ... » à côté du menu des banks règle chaque rangée :\n"
      "- Receive MIDI Notes : écoute des notes, actif par défaut.\n"
      "- Receive Program Change (PC 0-8) : les program changes 0 à 8 rappellent les presets 1 à 9.\n"
      "- Note Range : l'octave qui pilote les presets (C0 à C4, ou Custom...).\n"
      "- MIDI Channel : le canal écouté.\n"
      "Pour changer de preset au pied, réglez une rangée sur le canal du pédalier (3 par défaut) et sur une "
      "octave que vous ne jouez pas. Ces réglages valent pour la séance en cours et reviennent aux valeurs par "
      "défaut au démarrage suivant.",
      "preset, midi, note, program change, canal, channel, PC, pedalier" },

    { "CONFIGURATION MIDI",
      "Détection : tant qu'aucune entrée n'est cochée dans Options > « Audio/MIDI... », toutes les entrées MIDI "
      "sont ouvertes, y compris celles branchées après le démarrage. Cochez des entrées pour n'écouter qu'elles ; "
      "« Refresh MIDI Devices » relit la liste.\n\n"
      "JACK : quand un serveur JACK tourne, la liste montre aussi « Velmora JACK MIDI », le port d'entrée "
      "MIDI de VelmoraV3 sur ce serveur (Velmora:midi_in) ; reliez-y votre séquenceur ou votre clavier avec "
      "votre outil de connexions JACK. Si le serveur s'arrête, le port disparaît ; « Refresh MIDI Devices » "
      "le rouvre quand le serveur est revenu.\n\n"
      "MIDI Learn : faites un clic droit sur une tirette, une languette, un bouton ou le commutateur du rotatif, "
      "choisissez « Learn MIDI Controller... », puis bougez le fader ou le potentiomètre voulu (ou appuyez sur une "
      "touche, ou envoyez un program change) : le premier message reçu est assigné. Si ce message pilotait déjà "
      "une autre commande, il la quitte. Le même menu propose « Edit Mapping... » (numéro de CC, canal, "
      "inversion), « Clear Mapping » et « Reset to Default ».\n\n"
      "Options > « MIDI Controls... » montre toutes les assignations par catégorie, avec pour chaque commande "
      "Learn, Edit et Default. Chaque changement est enregistré aussitôt.\n\n"
      "Assignations par défaut : tirettes CC 70 à 78 (canal 1 Upper, 2 Lower, 3 pédalier), percussion CC 80 à "
      "83, vibratos Upper et Lower CC 30 et 31, Vib Type CC 92, Keyclick CC 20, Reverb CC 91, Expression CC 11 "
      "et rotatif CC 1, tous sur le canal 1.",
      "midi, learn, assigner, controleur, mapping, detection, configuration, fader, potentiometre, jack" },

    { "INVERSION DES CONTROLES MIDI",
      "Certains contrôleurs envoient leurs valeurs à l'envers : 127 en bas de course, 0 en haut. L'inversion "
      "remplace chaque valeur v par 127 - v.\n\n"
      "Pour une seule commande : cochez « Inv » sur sa ligne dans Options > « MIDI Controls... », ou choisissez "
      "« Inverted (127 - value) » dans « Edit Mapping... ». Pour tous les contrôleurs à la fois : la case "
      "« Invert MIDI CC Values (127 - value) » en haut de la même page.\n\n"
      "Les tirettes suivent la valeur reçue : 0 tire la tirette à fond, 127 la rentre. Si votre fader rentre la "
      "tirette quand vous le montez, cochez Inv pour cette tirette. Pour les boutons, 0 est le minimum et 127 le "
      "maximum.",
      "inversion, inverser, inverse, CC, 127, polarite, fader, controleur, envers" },

    { "PEDALE D'EXPRESSION",
      "La pédale d'expression règle le volume pendant le jeu. Elle est assignée par défaut au CC 11 du canal 1 "
      "et déplace le bouton Expression ; toute autre pédale s'assigne par un clic droit sur ce bouton puis "
      "« Learn MIDI Controller... ».\n\n"
      "Calibration : « Expression Range... » (même menu) indique les valeurs que la pédale envoie réellement en "
      "butée basse et haute (Minimum et Maximum, de 0 à 127), pour qu'elle parcoure tout le volume.\n\n"
      "Courbe : le bouton « Exp Curve » change la réponse. Au centre elle est proportionnelle ; vers la droite le "
      "volume vient dès le début de la course ; vers la gauche la pédale reste douce plus longtemps et s'ouvre en "
      "fin de course.\n\n"
      "« Expression → EQ... » lie la pédale aux bandes High et Mid de l'égaliseur : pédale baissée, le son est "
      "plus sourd ; pédale ouverte, il s'éclaircit, entre les bornes Min et Max choisies.",
      "expression, pedale, volume, CC11, calibration, courbe, curve, min, max" },

    { "CONFIGURATION AUDIO",
      "Options > « Audio/MIDI... » choisit la sortie son :\n"
      "- Audio API : les pilotes disponibles (sous Linux ALSA et JACK ; sous Windows ASIO, WASAPI ou "
      "DirectSound).\n"
      "- Output Device : la carte son.\n"
      "- Sample Rate : 44100 ou 48000 Hz ; le moteur de l'orgue ne fonctionne qu'à ces deux fréquences.\n"
      "- Buffer Size : de 64 à 2048 échantillons. La latence vaut la taille du buffer divisée par la fréquence : "
      "256 échantillons à 48000 Hz donnent environ 5,3 ms. Plus petit, l'orgue répond plus vite mais demande "
      "plus au processeur ; s'il craque, augmentez le buffer.\n\n"
      "« Apply » enregistre les réglages et ne redémarre le son que si la partie audio a changé ; toutes les "
      "commandes de la console sont alors renvoyées au nouveau moteur. Si la nouvelle sortie ne démarre pas, "
      "l'orgue reprend sur l'ancienne, rien n'est enregistré de la partie audio et la fenêtre reste ouverte "
      "pour un autre choix. Sans réglage enregistré, l'orgue démarre "
      "à 48000 Hz avec 256 échantillons sur la sortie par défaut.",
      "audio, asio, directsound, wasapi, buffer, latence, frequence, sample rate, driver" },

    { "RECORDING & METRONOME (panneau unique)",
      "Record > « Recording & Metronome... » ouvre un panneau qui peut rester ouvert pendant le jeu.\n\n"
      "MIDI RECORDER : REC enregistre tout ce qui est joué (notes et commandes), STOP arrête, PLAY rejoue à "
      "travers l'orgue en animant la console. Le curseur Tempo rejoue de 25 % à 400 % de la vitesse. « Save "
      "MIDI... » et « Load MIDI... » échangent des fichiers .mid avec un séquenceur (DAW) ; « Clear » efface "
      "après confirmation.\n\n"
      "AUDIO RECORDER (WAV) : enregistre la sortie de l'orgue dans un fichier WAV du dossier choisi (« Change "
      "folder... », « Open folder »). Avec « Auto-start recording when playing », l'enregistrement démarre tout "
      "seul à la première note.\n\n"
      "METRONOME (jamais enregistre) : tempo de 20 à 300 BPM, signature de 1 à 12 temps par mesure, volume. Le "
      "clic s'entend mais n'entre ni dans l'enregistrement MIDI ni dans le fichier WAV.",
      "enregistrement, record, midi, recording, metronome, wav, audio, auto-start, auto start, dossier, rec, "
      "stop, tempo, bpm, signature, volume, DAW, panneau" },

    { "ACCORDAGE ET CROSSTALK (TUNING & CROSSTALK)",
      "Advanced > « Tuning & Crosstalk... » règle le générateur de roues phoniques lui-même.\n\n"
      "Tuning (A4) : la fréquence du la, de 220 à 880 Hz (440 Hz par défaut), pour jouer avec un instrument "
      "accordé plus haut ou plus bas.\n\n"
      "Crosstalk (diaphonie) : dans un vrai générateur, chaque roue laisse fuir un peu du signal de ses voisines, "
      "ce qui donne au son son grain. Quatre niveaux, de 0 à 50 % : Compartment (roues d'un même compartiment), "
      "Transformer (transformateurs de filtrage), Terminal Strip (bornier) et Wiring (câblage en général). "
      "Quelques dixièmes de pour cent suffisent ; au-delà le son devient sale.\n\n"
      "Ces réglages demandent de recréer le moteur : ils ne s'appliquent qu'avec « Apply (restart audio) » (une "
      "étoile signale des changements en attente) et sont alors enregistrés. « Reset to Defaults » revient à "
      "440 Hz et aux niveaux d'origine.",
      "tuning, accordage, crosstalk, xtalk, 440, hz, compartment, transformer, terminal strip, wiring, "
      "advanced, diaphonie" },

    { "FICHIERS ET DONNEES",
      "Sous Linux, tout est rangé dans le dossier ~/.config de l'utilisateur :\n"
      "- Velmora/midi_mappings.xml : les assignations MIDI Learn.\n"
      "- Velmora/console_state.xml : l'état de la console (tirettes, languettes, boutons, rotatif), retrouvé au "
      "démarrage.\n"
      "- Velmora/logs/ : le journal de démarrage et les rapports de plantage.\n"
      "- VelmoraV2Dirty/settings.xml : réglages audio, entrées MIDI et options.\n"
      "- VelmoraDirty/presets/ : les banks de presets (Upper_BankA.pres, Upper_BankB.pres, Lower_BankA.pres, "
      "Lower_BankB.pres) et les noms des banks personnalisés.\n"
      "- VelmoraDirty/manual_config.json : le routage MIDI des claviers.\n\n"
      "Sauvegarde : copiez ces dossiers, ou exportez vos banks (« Exporter Bank... ») et votre configuration "
      "(« Save Configuration... »).\n\n"
      "Réinitialiser : quittez VelmoraV3 puis déplacez ou supprimez le fichier concerné ; il est recréé avec les "
      "valeurs par défaut au démarrage suivant. Supprimer midi_mappings.xml rend les assignations par défaut ; "
      "supprimer console_state.xml rend la console de départ.",
      "fichier, dossier, appdata, sauvegarde, backup, settings, configuration, reinitialiser, reset" },

    { "RACCOURCIS CLAVIER",
      "Clavier de l'ordinateur (la console ayant le focus) :\n"
      "- Espace : rotatif SLOW <-> FAST (depuis STOP : FAST).\n"
      "- F1 : cette aide.\n"
      "La console n'utilise pas de combinaisons avec Ctrl ; les autres commandes sont dans les menus.\n\n"
      "Souris :\n"
      "- Tirette : glisser, ou cliquer à la hauteur voulue.\n"
      "- Bouton rotatif : glisser, ou molette.\n"
      "- Commutateur du rotatif : clic sur STOP, SLOW ou FAST.\n"
      "- Clic droit sur une commande : menu MIDI Learn.\n"
      "- Clic droit sur un clavier ou le pédalier : canal, transposition, appareil et plage de notes.\n"
      "- Touches de presets : do annule, do# à la rappellent 1 à 9, la# et si choisissent la page A ou B.\n"
      "- Panic! : coupe toutes les notes.",
      "raccourci, clavier, shortcut, ctrl, espace, F1, souris, clic" },

    { "DEPANNAGE",
      "Aucun son :\n"
      "- Au premier démarrage toutes les tirettes sont rentrées : tirez-en au moins une.\n"
      "- Vérifiez le bouton Expression (et la pédale d'expression) : à zéro, l'orgue est muet.\n"
      "- Options > « Audio/MIDI... » : choisissez une sortie qui existe ; avec JACK, le serveur doit tourner.\n\n"
      "Craquements (glitch) : augmentez la taille du buffer (512 ou 1024), fermez les programmes gourmands, "
      "baissez le crosstalk si vous l'avez poussé.\n\n"
      "Latence trop grande : réduisez le buffer (128 ou 256) tant que le son reste propre.\n\n"
      "Problèmes MIDI :\n"
      "- Rien ne joue : vérifiez que l'appareil est coché ou que la détection automatique est active, puis le "
      "canal de chaque clavier (clic droit, « Detect MIDI Channel (play a note)... »).\n"
      "- « MIDI Monitor (debug) » dans Options > « Audio/MIDI... » montre les messages reçus.\n"
      "- Une commande bouge toute seule ou à l'envers : regardez son assignation dans Options > « MIDI "
      "Controls... » et la case Inv.\n"
      "- Notes bloquées : Panic!.\n\n"
      "Erreur ou plantage : au démarrage suivant, VelmoraV3 indique où se trouve le rapport (dossier "
      "~/.config/Velmora/logs) et propose le mode sans échec ; joignez ce rapport à votre signalement de bug.",
      "depannage, probleme, son, latence, craquement, glitch, midi, erreur, bug" },
};

juce::Array<HelpTopic> buildTopics()
{
    juce::Array<HelpTopic> topics;
    for (const auto& t : TOPICS)
    {
        HelpTopic topic;
        topic.title = juce::String::fromUTF8(t.title);
        // French spacing: quotation marks and colons stay with their words at a line break.
        topic.text = juce::String::fromUTF8(t.text)
                         .replace(juce::String::fromUTF8("« "), juce::String::fromUTF8("«\u00a0"))
                         .replace(juce::String::fromUTF8(" »"), juce::String::fromUTF8("\u00a0»"))
                         .replace(" :", juce::String::fromUTF8("\u00a0:"))
                         .replace(" ;", juce::String::fromUTF8("\u00a0;"));
        topic.keywords = juce::StringArray::fromTokens(juce::String::fromUTF8(t.keywords), ",", "");
        topic.keywords.trim();
        topics.add(topic);
    }
    return topics;
}
} // namespace

const juce::Array<HelpTopic>& helpTopics()
{
    static const juce::Array<HelpTopic> topics = buildTopics();
    return topics;
}
