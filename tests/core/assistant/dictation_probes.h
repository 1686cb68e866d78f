/*
 * Holds a compile-time table that the phrase tests feed to the dictation matcher, one row at a
 * time. Each row gives the kind of message, the message itself and, for a dictation, the finding
 * expected in the report; the other kinds leave the finding out, as nothing may be recorded for
 * them. The larger tables may leave a few dictations to the model, but the probe test also demands
 * that every dictation here is recorded, so a row added as a dictation has no such slack.
 */
#pragma once

// Messages a reader types that the rule once read wrong, each with how it must be read:
// conditions, doubts, questions, requests to the assistant and a finding taken back record
// nothing and reach the model; replies, courtesies and hesitations around a finding come
// off it, and a finding's own words ("MM", "OK", a last "not", "no need") stay.

#include "tests/core/assistant/dictation_table.h"

namespace lumivane::core::assistant::testing {

// The expected finding starts with a capital and has lost the command and the courtesy: "add to
// the report no fracture, many thanks" gives "No fracture". Rows come in contrasting groups, so a
// change that helps one may break its neighbour. "okay, small effusion" loses its first word,
// while "OK position of the endotracheal tube" keeps it because no stop follows. A stop alone does
// not decide either: "no, not a fracture, a nutrient canal" keeps its opening "No,".
inline constexpr DictationRow kDictationProbes[] = {
    {Said::condition, "once the biopsy is back put it in the report"},
    {Said::condition, "in the event that it grows, add that to the report"},
    {Said::condition, "as long as it is stable, add that to the report"},
    {Said::condition, "so long as it is stable, add that to the report"},
    {Said::condition, "on condition that it is new, add that to the report"},
    {Said::condition, "after the biopsy comes back, add that to the report"},
    {Said::condition, "whenever it grows, add that to the report"},
    {Said::condition, "add to the report small nodule, but only if it is new"},
    {Said::condition, "say it grows, add that to the report"},
    {Said::doubt, "perhaps we can add that to the report"},
    {Said::doubt, "maybe we can put that in the findings"},
    {Said::doubt, "I'm not certain, add that to the report"},
    {Said::question, "any effusion? add that to the report"},
    {Said::request, "measure the aorta and add it to the report"},
    {Said::request, "check whether there is a fracture and put it in the findings"},
    {Said::request, "tell me if there is an effusion and add it to the report"},
    {Said::request, "add a short impression to the report"},
    {Said::request, "add something about the liver to the findings"},
    {Said::request, "could you add the size of the nodule to the report"},
    {Said::refusal, "add to the report no effusion \u2014 on second thought, leave it"},
    {Said::dictation, "add to the report okay, small effusion", "Small effusion"},
    {Said::dictation, "add to the report sure, small effusion", "Small effusion"},
    {Said::dictation, "add to the report thanks, small effusion", "Small effusion"},
    {Said::dictation, "add to the report well, small effusion", "Small effusion"},
    {Said::dictation, "eh small effusion add that to the report", "Small effusion"},
    {Said::dictation, "mild atelectasis, uhm, add that to the report", "Mild atelectasis"},
    {Said::dictation, "add to the report MM with diffuse lytic lesions of the spine",
     "MM with diffuse lytic lesions of the spine"},
    {Said::dictation, "OK position of the endotracheal tube, add that to the report",
     "OK position of the endotracheal tube"},
    {Said::dictation, "uhm, note in the report no hydronephrosis", "No hydronephrosis"},
    {Said::dictation, "eh, add to the findings mild atrophy", "Mild atrophy"},
    {Said::dictation, "um\u2026 add to the report small effusion", "Small effusion"},
    {Said::dictation, "okay - add to the report small effusion", "Small effusion"},
    {Said::dictation, "kindly add to the report no fracture", "No fracture"},
    {Said::dictation, "pls add to the report no fracture", "No fracture"},
    {Said::dictation, "plz add to the report no fracture", "No fracture"},
    {Said::dictation, "add to the report no fracture, many thanks", "No fracture"},
    {Said::dictation, "add to the report no fracture thx", "No fracture"},
    {Said::dictation, "right right, add to the report mild cardiomegaly", "Mild cardiomegaly"},
    {Said::dictation, "add to the report the left kidney is normal, the right is not",
     "The left kidney is normal, the right is not"},
    {Said::dictation, "add to the report the growth plates are not yet fused",
     "The growth plates are not yet fused"},
    {Said::dictation, "add to the findings pleural effusion: no", "Pleural effusion: no"},
    {Said::dictation, "add to the report no, not a fracture, a nutrient canal",
     "No, not a fracture, a nutrient canal"},
    {Said::dictation, "add to the report no need for follow-up", "No need for follow-up"},
    {Said::dictation, "add to the report the stent sits where it should",
     "The stent sits where it should"},
};

}  // namespace lumivane::core::assistant::testing
